// Trial compilation of one shader stage on the shared context, with the fragment precision line for code written
// for both desktop GL and GL ES.
#include <epoxy/gl.h>

#include <string_view>
#include <vector>

#include "engine/context/context_gles_linux.h"
#include "engine/context/context_gles_linux_state.h"
#include "engine/context/context_messages.h"
#include "framework/exceptions.h"

namespace {

// Default float precision for fragment code written for both desktop GL and GL ES.
constexpr const char* PrecisionLine = "precision highp   float;";
// Info logs longer than this are cut.
constexpr GLsizei MaxInfoLogLength = 4096;

}  // namespace

using linux_context::HolderClassName;

std::string TCustomContextLinux::AddFragmentPrecision(const std::string& ACode) {
    // Lines as [begin, end of text, end including the line break).
    struct TLine {
        size_t Begin, TextEnd, End;
    };
    std::vector<TLine> lines;
    for (size_t pos = 0; pos < ACode.size();) {
        size_t end = ACode.find_first_of("\r\n", pos);
        if (end == std::string::npos) {
            lines.push_back({pos, ACode.size(), ACode.size()});
            break;
        }
        size_t next = end + 1;
        if (ACode[end] == '\r' && next < ACode.size() && ACode[next] == '\n') ++next;
        lines.push_back({pos, end, next});
        pos = next;
    }
    auto directive = [&](const TLine& ALine) {
        const std::string_view text(ACode.data() + ALine.Begin, ALine.TextEnd - ALine.Begin);
        const size_t hash = text.find_first_not_of(" \t");
        if (hash == std::string_view::npos) return std::string_view();
        if (text[hash] != '#') return std::string_view("?");
        const size_t word = text.find_first_not_of(" \t", hash + 1);
        if (word == std::string_view::npos) return std::string_view("?");
        const size_t wordEnd = text.find_first_of(" \t", word);
        return text.substr(word, wordEnd == std::string_view::npos ? std::string_view::npos : wordEnd - word);
    };

    size_t index = 0;
    while (index < lines.size() && directive(lines[index]).empty()) ++index;  // leading blank lines
    if (index == lines.size() || directive(lines[index]) != "version") return ACode;
    size_t last = index;  // the version line, then the extension lines (and blank lines) that follow it
    for (size_t i = index + 1; i < lines.size(); ++i) {
        const std::string_view word = directive(lines[i]);
        if (word == "extension")
            last = i;
        else if (!word.empty())
            break;
    }
    const TLine& after = lines[last];
    const std::string eol =
        after.End > after.TextEnd ? ACode.substr(after.TextEnd, after.End - after.TextEnd) : std::string("\n");
    // "#line n" numbers the line after it n, so messages keep naming the caller's lines.
    std::string inserted =
        (after.End > after.TextEnd ? "" : eol) + PrecisionLine + eol + "#line " + std::to_string(last + 2) + eol;
    std::string result = ACode;
    result.insert(after.End, inserted);
    return result;
}

std::string TCustomContextLinux::CompileShader(uint32_t AShaderType, const std::string& ACode) {
    if (!IsSharedContextAvailable()) return {};
    const std::string source = AShaderType == GL_FRAGMENT_SHADER ? AddFragmentPrecision(ACode) : ACode;
    const GLuint shader = glCreateShader(AShaderType);
    if (shader == 0) {
        TQuillonContext::HasAnyErrors();  // the invalid type's error is this call's own
        TQuillonContext::RaiseContextError(nullptr,
                                           FormatMessage(context_messages::ShaderCreateFailed, HolderClassName));
    }
    const char* text = source.c_str();
    const GLint length = static_cast<GLint>(source.size());
    glShaderSource(shader, 1, &text, &length);
    glCompileShader(shader);
    GLint status = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    std::string log(static_cast<size_t>(MaxInfoLogLength), '\0');
    GLsizei written = 0;
    glGetShaderInfoLog(shader, MaxInfoLogLength, &written, log.data());
    log.resize(static_cast<size_t>(written > 0 ? written : 0));
    glDeleteShader(shader);

    if (status != GL_TRUE && !log.empty()) {
        const char* format = AShaderType == GL_VERTEX_SHADER ? context_messages::VertexShaderCreateFailed
                                                             : context_messages::PixelShaderCreateFailed;
        // Logged and handed to the hook on the compile route; raised here whatever the raise mask says.
        TQuillonContext::ReportShaderCompileError(nullptr, 0, format, HolderClassName, log, ACode);
        throw EContext3DException(
            FormatMessage(format, HolderClassName, TQuillonContext::BuildShaderCompileListing(log, ACode).c_str()));
    }
    if (TQuillonContext::HasAnyErrors())
        TQuillonContext::RaiseContextError(nullptr,
                                           FormatMessage(context_messages::ShaderCreateFailed, HolderClassName));
    return log;
}
