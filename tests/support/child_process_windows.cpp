// run_tool on Windows: CreateProcessW with pipes for the three standard streams,
// detached from any console so that the tool's key wait ends at once. Arguments
// and the directory are UTF-8 here and reach the child with every character.
#include "support/child_process.h"
#include "support/windows_names.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <thread>

const char* tool_path() {
    return RAW15TGA_TOOL_PATH;
}
const char* sample_path() {
    return RAW15TGA_SAMPLE_PATH;
}
bool tool_is_instrumented() {
    return RAW15TGA_SANITIZED;
}

namespace {

// The quoting that the C runtime's command-line parser undoes.
std::string quote_argument(const std::string& arg) {
    // An empty argument needs quotes too, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
        return arg;
    }
    std::string quoted = "\"";
    for (size_t i = 0;; ++i) {
        size_t backslashes = 0;
        while (i < arg.size() && arg[i] == '\\') {
            ++i;
            ++backslashes;
        }
        if (i == arg.size()) {
            quoted.append(backslashes * 2, '\\');
            break;
        }
        if (arg[i] == '"') {
            // Each backslash before a quote is doubled and one more escapes the quote, so one
            // backslash and a quote become three and a quote.
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            // Backslashes before any other character stand for themselves.
            quoted.append(backslashes, '\\');
        }
        quoted.push_back(arg[i]);
    }
    quoted.push_back('"');
    return quoted;
}

} // namespace

std::string read_to_end(void* handle) {
    std::string text;
    char buffer[65536];
    DWORD got = 0;
    while (handle != INVALID_HANDLE_VALUE &&
           ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        text.append(buffer, got);
    }
    return text;
}

// The tests hold text in UTF-8; the child gets the same characters.
std::wstring wide(const std::string& text) {
    // MultiByteToWideChar treats a length of 0 as an error, so empty text is handled here.
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    // The first call only measures. With an explicit length no terminating zero is counted.
    const int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring out(static_cast<size_t>(needed), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), needed);
    return out;
}

run_result run_tool(const run_options& options) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr,
           err_read = nullptr, err_write = nullptr;
    if (options.stdin_handle != nullptr) {
        // A duplicate shares the file's position with the caller's handle.
        DuplicateHandle(GetCurrentProcess(), options.stdin_handle, GetCurrentProcess(), &in_read, 0,
                        TRUE, DUPLICATE_SAME_ACCESS);
    } else if (options.input) {
        CreatePipe(&in_read, &in_write, &inherit, 0);
        SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
    } else {
        in_read = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr);
    }
    CreatePipe(&out_read, &out_write, &inherit, 0);
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    CreatePipe(&err_read, &err_write, &inherit, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);

    std::string command = quote_argument(tool_path());
    for (const auto& arg : options.args) {
        command.push_back(' ');
        command.append(quote_argument(arg));
    }
    std::wstring wide_command = wide(command);
    const std::wstring directory = wide(options.directory);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in_read;
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(
        nullptr, wide_command.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr,
        directory.empty() ? nullptr : directory.c_str(), &startup, &process);
    CloseHandle(in_read);
    CloseHandle(out_write);
    CloseHandle(err_write);

    run_result result;
    if (!started) {
        CloseHandle(out_read);
        CloseHandle(err_read);
        if (in_write) {
            CloseHandle(in_write);
        }
        return result;
    }
    std::thread writer;
    if (in_write) {
        writer = std::thread([&] {
            DWORD put = 0;
            const std::string& input = *options.input;
            if (!input.empty()) {
                WriteFile(in_write, input.data(), static_cast<DWORD>(input.size()), &put, nullptr);
            }
            CloseHandle(in_write);
        });
    }
    std::thread out_reader([&] { result.out = read_to_end(out_read); });
    std::thread err_reader([&] { result.err = read_to_end(err_read); });

    if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(options.timeout_ms)) !=
        WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
        result.timed_out = true;
    }
    out_reader.join();
    err_reader.join();
    if (writer.joinable()) {
        writer.join();
    }
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    result.exited = !result.timed_out;
    result.status = result.exited ? static_cast<int>(code) : -1;
    CloseHandle(out_read);
    CloseHandle(err_read);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return result;
}
