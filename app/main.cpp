// quillon-fog-demo: distance fog over a textured ground plane, in a window or headless.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/demo_run.h"
#include "app/demo_soak.h"
#include "framework/platform/window_context.h"

int main(int argc, char** argv) {
    TDemoOptions options;
    try {
        // Everything after the program name is parsed; a bad option prints the message and usage
        // to stderr and exits with 2.
        options = ParseDemoOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const EDemoOption& e) {
        std::fprintf(stderr, "quillon-fog-demo: %s\n%s", e.what(), DemoUsage().c_str());
        return 2;
    }
    if (options.Help) {
        std::printf("%s", DemoUsage().c_str());
        return 0;
    }
    try {
        // A window needs both no headless request and a display; otherwise the run falls through
        // to the soak or the picture run.
        if (!options.Headless && TGLWindowContext::HasDisplay()) {
            const TWindowReport window = RunWindow(options);
            std::printf("window: %lld frames rendered, %d painted in %.1f s (%.1f frames/second)\n",
                        window.FramesRendered, window.FramesPainted, window.Seconds,
                        window.Seconds > 0 ? window.FramesRendered / window.Seconds : 0.0);
            return 0;
        }
        // A soak is chosen only when a positive duration was given; without one, the headless run
        // writes pictures.
        if (options.SoakSeconds > 0) {
            const TSoakReport soak = RunSoak(options, options.SoakSeconds, options.Seed);
            std::printf("soak: %.1f s, %lld frames (%.1f frames/second), %d panel changes\n", soak.Seconds, soak.Frames,
                        soak.FramesPerSecond, soak.Changes);
            std::printf("resident memory: %ld KiB after the first second, %ld KiB at the end (%+ld KiB)\n",
                        soak.StartResidentKiB, soak.EndResidentKiB, soak.EndResidentKiB - soak.StartResidentKiB);
            std::printf("GL errors: %ld\n", soak.GLErrors);
            // Any GL error counted during the soak makes the exit status 1.
            return soak.GLErrors == 0 ? 0 : 1;
        }
        const TDemoReport report = RunHeadless(options);
        // One line per written picture, with its path, its angle and a description of its fog.
        for (const TDemoPicture& picture : report.Pictures)
            std::printf("wrote %s  angle %g  %s\n", picture.Path.c_str(), picture.Angle,
                        DescribeFog(picture.Fog).c_str());
        std::printf("frames rendered: %lld\n", report.FramesRendered);
        std::printf("frames painted:  %d\n", report.FramesPainted);
        std::printf("simulated time:  %.2f s\n", report.SimulatedSeconds);
        std::printf("real time:       %.2f s\n", report.Seconds);
        std::printf("frames/second:   %.1f (rendered and painted, real time)\n", report.MeasuredFPS);
        return 0;
    } catch (const EDemoOption& e) {
        // Found once the run knows its frames and folder, still before the first frame.
        std::fprintf(stderr, "quillon-fog-demo: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quillon-fog-demo: %s\n", e.what());
        return 1;
    }
}
