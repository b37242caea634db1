// quillon-fog-demo: distance fog over a textured ground plane, in a window or headless.
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/demo_run.h"
#include "framework/platform/gl_context.h"

int main(int argc, char** argv) {
    TDemoOptions options;
    try {
        options = ParseDemoOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "quillon-fog-demo: %s\n%s", e.what(), DemoUsage().c_str());
        return 2;
    }
    if (options.Help) {
        std::printf("%s", DemoUsage().c_str());
        return 0;
    }
    try {
        if (!options.Headless && TGLSharedContext::HasDisplay()) {
            RunWindow(options);
            return 0;
        }
        const TDemoReport report = RunHeadless(options);
        for (const TDemoPicture& picture : report.Pictures)
            std::printf("wrote %s  angle %g  %s\n", picture.Path.c_str(), picture.Angle,
                        DescribeFog(picture.Fog).c_str());
        std::printf("frames rendered: %lld\n", report.FramesRendered);
        std::printf("frames painted:  %d\n", report.FramesPainted);
        std::printf("simulated time:  %.2f s\n", report.SimulatedSeconds);
        std::printf("real time:       %.2f s\n", report.Seconds);
        std::printf("frames/second:   %.1f (rendered and painted, real time)\n", report.MeasuredFPS);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quillon-fog-demo: %s\n", e.what());
        return 1;
    }
}
