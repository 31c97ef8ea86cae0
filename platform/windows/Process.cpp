#include "Process.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cwctype>
#include <memory>

#include "ProcessSnapshot.h"
#include "WinText.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using win::ForEachProcess;
using win::Handle;
using win::Narrow;
using win::Widen;

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

bool HasNul(const std::string& text) {
    return text.find('\0') != std::string::npos;
}

// Milliseconds to a deadline for a wait call, never INFINITE.
DWORD WaitMilliseconds(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
    return static_cast<DWORD>(std::clamp<long long>(left, 0, INFINITE - 1));
}

// One word for a command line, quoted so that the C run-time's splitting
// (CommandLineToArgvW's rule) gives it back unchanged.
std::wstring QuoteWord(const std::wstring& word) {
    if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) return word;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : word) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

// The environment block of a child that does not inherit ZOR's: PATH, so
// that it can still start programs by name, and SystemRoot, without which
// Winsock and other system libraries fail to start.
std::wstring MinimalEnvironment() {
    std::wstring block;
    for (const wchar_t* name : {L"PATH", L"SystemRoot"}) {
        const DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
        if (n == 0) continue;
        std::wstring value(n, L'\0');
        const DWORD got = ::GetEnvironmentVariableW(name, value.data(), n);
        value.resize(got);
        block += std::wstring(name) + L"=" + value;
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

// An inheritable duplicate of one of ZOR's handles for a child's standard
// handle; empty when ZOR has none there.
Handle InheritableCopy(HANDLE source) {
    if (source == nullptr || source == INVALID_HANDLE_VALUE) return Handle();
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), source, ::GetCurrentProcess(), &copy, 0, TRUE,
                           DUPLICATE_SAME_ACCESS)) {
        return Handle();
    }
    return Handle(copy);
}

struct Started {
    Handle process;
    DWORD pid = 0;
};

// CreateProcessW with standard input from NUL, ZOR's standard output and
// error, and no other handle of ZOR: the handles a child inherits are
// listed explicitly. False, with `error` set, when it could not start.
bool Start(const std::wstring& commandLine, DWORD flags, const std::wstring* environment,
           const std::wstring& workingDirectory, Started* started, std::string* error) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr));
    Handle output = InheritableCopy(::GetStdHandle(STD_OUTPUT_HANDLE));
    Handle errors = InheritableCopy(::GetStdHandle(STD_ERROR_HANDLE));
    std::vector<HANDLE> inherited;
    for (const Handle* h : {&input, &output, &errors}) {
        if (*h && std::find(inherited.begin(), inherited.end(), h->Get()) == inherited.end()) {
            inherited.push_back(h->Get());
        }
    }

    STARTUPINFOEXW info{};
    info.StartupInfo.cb = sizeof info;
    info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    info.StartupInfo.hStdInput = input.Get();
    info.StartupInfo.hStdOutput = output.Get();
    info.StartupInfo.hStdError = errors.Get();

    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::unique_ptr<char[]> listMemory(new char[size]);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listMemory.get());
    bool listReady = !inherited.empty() && ::InitializeProcThreadAttributeList(list, 1, 0, &size);
    if (listReady &&
        !::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                     inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
        ::DeleteProcThreadAttributeList(list);
        listReady = false;
    }
    if (listReady) {
        info.lpAttributeList = list;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }

    std::wstring line = commandLine;  // CreateProcessW may write into it
    PROCESS_INFORMATION pi{};
    const BOOL ok = ::CreateProcessW(
        nullptr, line.data(), nullptr, nullptr, listReady ? TRUE : FALSE,
        flags | CREATE_UNICODE_ENVIRONMENT,
        environment != nullptr ? const_cast<wchar_t*>(environment->data()) : nullptr,
        workingDirectory.empty() ? nullptr : workingDirectory.c_str(), &info.StartupInfo, &pi);
    const DWORD lastError = ::GetLastError();
    if (listReady) ::DeleteProcThreadAttributeList(list);
    if (!ok) {
        *error = win::ErrorText(lastError);
        return false;
    }
    // Wine (8.0) creates the process at normal priority whatever the class
    // flag says; setting the class on the new process works there and costs
    // nothing on Windows, where the class is already in place.
    const DWORD wanted = flags & (HIGH_PRIORITY_CLASS | ABOVE_NORMAL_PRIORITY_CLASS |
                                  IDLE_PRIORITY_CLASS | BELOW_NORMAL_PRIORITY_CLASS);
    if (wanted != 0 && ::GetPriorityClass(pi.hProcess) != wanted) {
        ::SetPriorityClass(pi.hProcess, wanted);
    }
    ::CloseHandle(pi.hThread);
    started->process = Handle(pi.hProcess);
    started->pid = pi.dwProcessId;
    return true;
}

bool HasEnded(HANDLE process) {
    return ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
}

// ASCII letters folded; other bytes must match exactly.
bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The file name of the image a process runs (".exe" included), read from
// its handle; empty when it cannot be read.
std::string ImageNameOf(HANDLE process) {
    wchar_t path[MAX_PATH * 2];
    DWORD size = static_cast<DWORD>(std::size(path));
    if (!::QueryFullProcessImageNameW(process, 0, path, &size)) return std::string();
    std::wstring full(path, size);
    const auto slash = full.find_last_of(L"\\/");
    return Narrow(slash == std::wstring::npos ? full : full.substr(slash + 1));
}

}  // namespace

// --- Process manager -------------------------------------------------------

ProcessManager::ProcessManager(std::size_t capacity) : m_capacity(capacity) {
    m_children.reserve(std::min<std::size_t>(capacity, 128));
}

ProcessManager::~ProcessManager() {
    for (const auto& child : m_children) ::CloseHandle(child.handle);
}

int ProcessManager::Spawn(const std::string& commandLine, const LaunchOptions& options) {
    std::string error;
    auto words = SplitCommandLine(commandLine, &error);
    if (!words) {
        m_error = std::move(error);
        return -1;
    }
    ReapEnded();
    if (m_children.size() >= m_capacity) {
        m_error = "cannot start " + Quoted(words->front()) + ": the process manager already has " +
                  std::to_string(m_capacity) + " processes";
        return -1;
    }
    DWORD flags = 0;
    if (options.ownSession) flags |= CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP;
    if (options.highPriority) flags |= HIGH_PRIORITY_CLASS;
    const std::wstring minimal = options.inheritEnvironment ? std::wstring() : MinimalEnvironment();
    Started started;
    if (!Start(Widen(commandLine), flags, options.inheritEnvironment ? nullptr : &minimal, {},
               &started, &error)) {
        m_error = "cannot start " + Quoted(words->front()) + ": " + error;
        return -1;
    }
    const int pid = static_cast<int>(started.pid);
    m_children.push_back(Child{pid, started.process.Release()});
    return pid;
}

std::size_t ProcessManager::Find(int pid) const {
    for (std::size_t i = 0; i < m_children.size(); ++i) {
        if (m_children[i].pid == pid) return i;
    }
    return m_children.size();
}

void ProcessManager::Forget(std::size_t index) {
    ::CloseHandle(m_children[index].handle);
    m_children.erase(m_children.begin() + static_cast<std::ptrdiff_t>(index));
}

void ProcessManager::ReapEnded() {
    for (std::size_t i = m_children.size(); i-- > 0;) {
        if (HasEnded(m_children[i].handle)) Forget(i);
    }
}

int ProcessManager::Wait(int pid, milliseconds limit) {
    return WaitUntil(pid, Clock::now() + std::max(limit, milliseconds(0)));
}

int ProcessManager::WaitUntil(int pid, Clock::time_point deadline) {
    const std::size_t index = Find(pid);
    if (pid <= 0 || index == m_children.size()) {
        m_error = "process " + std::to_string(pid) +
                  " was not started by this process manager or was already waited for";
        return -1;
    }
    for (;;) {
        const DWORD r = ::WaitForSingleObject(m_children[index].handle, WaitMilliseconds(deadline));
        if (r == WAIT_OBJECT_0) {
            Forget(index);
            return pid;
        }
        if (r == WAIT_FAILED) {
            m_error = "cannot wait for process " + std::to_string(pid) + ": " +
                      win::ErrorText(::GetLastError());
            return -1;
        }
        if (Clock::now() >= deadline)
            return 0;  // a wait cut to the limit ends early only by rounding
    }
}

int ProcessManager::WaitAll(milliseconds limit) {
    const auto deadline = Clock::now() + std::max(limit, milliseconds(0));
    // All handles at once, in groups of what one call can take, against one
    // deadline.
    for (std::size_t first = 0; first < m_children.size(); first += MAXIMUM_WAIT_OBJECTS) {
        const std::size_t count =
            std::min<std::size_t>(MAXIMUM_WAIT_OBJECTS, m_children.size() - first);
        std::vector<HANDLE> handles;
        for (std::size_t i = first; i < first + count; ++i) handles.push_back(m_children[i].handle);
        DWORD r;
        do {
            r = ::WaitForMultipleObjects(static_cast<DWORD>(count), handles.data(), TRUE,
                                         WaitMilliseconds(deadline));
        } while (r == WAIT_TIMEOUT && Clock::now() < deadline);
        if (r == WAIT_FAILED) {
            m_error = "cannot wait for processes: " + win::ErrorText(::GetLastError());
            ReapEnded();
            return -1;
        }
    }
    ReapEnded();
    return static_cast<int>(m_children.size());
}

// Through the handle kept since the start, so a reused id is never hit;
// exit code 9, as every kill of the suite's.
int ProcessManager::KillAll(milliseconds limit) {
    ReapEnded();
    for (const auto& child : m_children) {
        if (!HasEnded(child.handle)) ::TerminateProcess(child.handle, 9);
    }
    const int left = WaitAll(limit);
    return left < 0 ? static_cast<int>(m_children.size()) : left;
}

// --- Process table -----------------------------------------------------------

bool IsProcessRunning(int pid) {
    if (pid <= 0) return false;
    Handle process(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                 static_cast<DWORD>(pid)));
    if (!process) return ::GetLastError() == ERROR_ACCESS_DENIED;  // exists, not ours to open
    return !HasEnded(process.Get());
}

bool IsImageRunning(const std::string& imageName) {
    if (imageName.empty()) return false;
    bool found = false;
    ForEachProcess([&](DWORD pid, const std::string& name) {
        if (EqualsIgnoreCase(name, imageName) && IsProcessRunning(static_cast<int>(pid))) {
            found = true;
            return false;
        }
        return true;
    });
    return found;
}

int KillImage(const std::string& imageName) {
    if (imageName.empty()) return 0;
    const DWORD self = ::GetCurrentProcessId();
    int killed = 0;
    ForEachProcess([&](DWORD pid, const std::string& name) {
        if (pid == self || name != imageName) return true;
        // The handle pins the process: its id cannot be handed to another
        // one while it is open, so the name checked is the one ended.
        Handle process(::OpenProcess(
            PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid));
        if (!process || HasEnded(process.Get())) return true;  // gone, or not ours to touch
        const std::string now = ImageNameOf(process.Get());
        if ((now.empty() || now == imageName) && ::TerminateProcess(process.Get(), 9)) ++killed;
        return true;
    });
    return killed;
}

// --- Detached start and the shutdown script ------------------------------

namespace {

std::wstring FolderOfThisProgram() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return std::wstring();
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);  // cut short: a longer buffer
    }
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring SystemFolder(UINT (*read)(LPWSTR, UINT)) {
    wchar_t folder[MAX_PATH];
    const UINT n = read(folder, MAX_PATH);
    return std::wstring(folder, n < MAX_PATH ? n : 0);
}

enum class Found { Nothing, Folder, File };

Found Look(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Found::Nothing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Found::Folder : Found::File;
}

// The folders CreateProcess searches for a name without a folder, in its
// order: the starting program's folder, the current folder, the system
// folders, then PATH. A folder that cannot be read is left out (an empty
// one would name the root of the current drive).
std::vector<std::wstring> SearchFolders() {
    std::vector<std::wstring> folders;
    for (std::wstring folder :
         {FolderOfThisProgram(), std::wstring(L"."), SystemFolder(::GetSystemDirectoryW),
          SystemFolder(::GetWindowsDirectoryW)}) {
        if (!folder.empty()) folders.push_back(std::move(folder));
    }
    std::wstring list;
    if (const DWORD n = ::GetEnvironmentVariableW(L"PATH", nullptr, 0); n > 0) {
        list.resize(n);
        list.resize(::GetEnvironmentVariableW(L"PATH", list.data(), n));
    }
    std::size_t start = 0;
    while (start <= list.size()) {
        const auto end = std::min(list.find(L';', start), list.size());
        if (end > start) folders.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return folders;
}

struct Resolved {
    std::wstring path;       // the file found; empty when none
    std::wstring extension;  // of the name looked for, lower case
    std::string why;         // when none
};

// One candidate name as CreateProcess resolves it: ".exe" added to a name
// without an extension; a name with a folder (or a drive) taken as it is,
// a bare name searched for.
Resolved Resolve(const std::wstring& word) {
    Resolved r;
    const auto lastSlash = word.find_last_of(L"\\/:");
    auto dot = word.rfind(L'.');
    if (dot != std::wstring::npos && lastSlash != std::wstring::npos && dot < lastSlash) {
        dot = std::wstring::npos;
    }
    const std::wstring name = dot == std::wstring::npos ? word + L".exe" : word;
    r.extension = dot == std::wstring::npos ? L".exe" : word.substr(dot);
    for (auto& c : r.extension) c = static_cast<wchar_t>(::towlower(c));
    if (lastSlash != std::wstring::npos) {
        switch (Look(name)) {
            case Found::File:
                r.path = name;
                break;
            case Found::Folder:
                r.why = "cannot start " + Quoted(Narrow(name)) + ": not a file";
                break;
            case Found::Nothing:
                r.why = "cannot start " + Quoted(Narrow(name)) + ": " +
                        win::ErrorText(ERROR_FILE_NOT_FOUND);
                break;
        }
        return r;
    }
    for (const auto& folder : SearchFolders()) {
        const std::wstring candidate = folder + L"\\" + name;
        if (Look(candidate) == Found::File) {
            r.path = candidate;
            return r;
        }
    }
    r.why = "cannot start " + Quoted(Narrow(word)) +
            ": no program of that name in the program's folder, the current folder, the system "
            "folders or the PATH";
    return r;
}

}  // namespace

std::optional<std::string> ProgramFileOf(const std::string& commandLine, const std::string& first,
                                         std::string* error) {
    // A first word without quotes may hold blanks: CreateProcess then tries
    // the line up to each blank in turn ("C:\Program Files\x y.exe -v"
    // gives C:\Program.exe, C:\Program Files\x.exe, C:\Program Files\x
    // y.exe, ...) and starts the first file it finds.
    std::vector<std::wstring> candidates;
    const std::wstring line = Widen(commandLine);
    const auto begin = line.find_first_not_of(L" \t");
    if (begin != std::wstring::npos && line[begin] != L'"') {
        for (auto blank = line.find_first_of(L" \t", begin); blank != std::wstring::npos;
             blank = line.find_first_of(L" \t", blank + 1)) {
            candidates.push_back(line.substr(begin, blank - begin));
        }
        candidates.push_back(line.substr(begin));
    } else {
        candidates.push_back(Widen(first));
    }
    Resolved chosen;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        Resolved r = Resolve(candidates[i]);
        if (i == 0) chosen = r;  // the reason given when nothing is found
        if (!r.path.empty()) {
            chosen = std::move(r);
            break;
        }
    }
    if (chosen.path.empty()) {
        *error = chosen.why;
        return std::nullopt;
    }
    // CreateProcess starts executable images and, through the command
    // interpreter, batch files; anything else it refuses.
    const std::string found = Narrow(chosen.path);
    Handle file(::CreateFileW(chosen.path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr));
    if (!file) {
        *error = "cannot start " + Quoted(found) + ": " + win::ErrorText(::GetLastError());
        return std::nullopt;
    }
    char head[2] = {};
    DWORD got = 0;
    const bool image = ::ReadFile(file.Get(), head, sizeof head, &got, nullptr) && got == 2 &&
                       head[0] == 'M' && head[1] == 'Z';
    if (!image && chosen.extension != L".bat" && chosen.extension != L".cmd") {
        *error = "cannot start " + Quoted(found) + ": not a program the system can execute";
        return std::nullopt;
    }
    return found;
}

int SpawnDetached(const std::string& program, const std::vector<std::string>& args,
                  const std::string& workingDirectory, std::string* error) {
    auto fail = [error](std::string why) {
        if (error != nullptr) *error = std::move(why);
        return -1;
    };
    if (program.empty()) return fail("cannot start a program without a name");
    bool nul = HasNul(program) || HasNul(workingDirectory);
    for (const auto& arg : args) nul = nul || HasNul(arg);
    if (nul) return fail("cannot start " + Quoted(program) + ": a word holds a NUL byte");

    std::wstring line = QuoteWord(Widen(program));
    for (const auto& arg : args) line += L" " + QuoteWord(Widen(arg));
    Started started;
    std::string why;
    if (!Start(line, CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP, nullptr, Widen(workingDirectory),
               &started, &why)) {
        if (!workingDirectory.empty()) {
            return fail("cannot start " + Quoted(program) + " in " + Quoted(workingDirectory) +
                        ": " + why);
        }
        return fail("cannot start " + Quoted(program) + ": " + why);
    }
    return static_cast<int>(started.pid);
}

bool RunShutdownScript(const std::string& scriptName) {
    const DWORD attributes = ::GetFileAttributesW(Widen(scriptName).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        const std::string line = "ZOR: shutdown script " + Quoted(scriptName) +
                                 " not found in the working directory; not run\n";
        std::fputs(line.c_str(), stderr);
        return false;
    }
    // The command interpreter named by ComSpec, else the system's own.
    std::wstring shell;
    if (const DWORD n = ::GetEnvironmentVariableW(L"ComSpec", nullptr, 0); n > 0) {
        shell.resize(n);
        shell.resize(::GetEnvironmentVariableW(L"ComSpec", shell.data(), n));
    }
    if (shell.empty()) {
        wchar_t system[MAX_PATH];
        const UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
        shell = std::wstring(system, n < MAX_PATH ? n : 0) + L"\\cmd.exe";
    }
    // "start" takes a first quoted word as the window title: a script name
    // that needs quotes gets an empty title in front.
    const std::wstring script = QuoteWord(Widen(scriptName));
    const std::wstring line = QuoteWord(shell) + L" /c start " +
                              (script.front() == L'"' ? L"\"\" " : L"") + L"/min " + script;
    Started started;
    std::string why;
    if (!Start(line, CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP, nullptr, {}, &started, &why)) {
        const std::string text =
            "ZOR: shutdown script " + Quoted(scriptName) + " not run: " + why + "\n";
        std::fputs(text.c_str(), stderr);
        return false;
    }
    return true;
}

}  // namespace platform
