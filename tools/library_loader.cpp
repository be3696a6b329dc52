#include "library_loader.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include "ravkacap.h"

namespace ravkacap::tool {

namespace {

constexpr const char* LIBRARY_NAME = RAVKACAP_LIBRARY_SONAME;
constexpr const char* CORE_NAME = "libmvsensorcore.so";

// Each function of ravkacap.h: its result type, name, parameters and the
// arguments that pass them on.
#define RAVKACAP_SENSOR_FUNCTIONS(X)                                                                          \
    X(int, sensorGetVersion, (char* buffer, int size), (buffer, size))                                        \
    X(int, sensorEnumDevices, (DeviceEntry * entries, int max), (entries, max))                               \
    X(void*, sensorOpen, (const DeviceEntry* entry), (entry))                                                 \
    X(int, sensorReOpen, (void* handle), (handle))                                                            \
    X(int, sensorClose, (void* handle), (handle))                                                             \
    X(int, sensorRebootEx, (const DeviceEntry* entry), (entry))                                               \
    X(int, sensorCapture, (void* handle, unsigned char* image, int length), (handle, image, length))          \
    X(int, sensorCheck, (void* handle, int challenge), (handle, challenge))                                   \
    X(int, sensorGetParameter, (void* handle, int code), (handle, code))                                      \
    X(int, sensorSetParameter, (void* handle, int code, int value), (handle, code, value))                    \
    X(int, sensorGetParameterEx, (void* handle, int code, void* out, int* size), (handle, code, out, size))   \
    X(int, sensorSetParameterEx, (void* handle, int code, const int* in, int size), (handle, code, in, size)) \
    X(int, sensorStatus, (void* handle), (handle))                                                            \
    X(int, sensorReboot, (void* handle), (handle))                                                            \
    X(void, sensorSetLogLevel, (int level), (level))                                                          \
    X(int, sensorUpgrade, (void* handle, const unsigned char* data, int length), (handle, data, length))      \
    X(int, sensorWDTEnable, (void* handle, int enable), (handle, enable))                                     \
    X(int, sensorWDTReset, (void* handle), (handle))

struct SensorFunctions {
#define RAVKACAP_FIELD(result, name, parameters, arguments) decltype(&::name) name = nullptr;
    RAVKACAP_SENSOR_FUNCTIONS(RAVKACAP_FIELD)
#undef RAVKACAP_FIELD
};

struct Library {
    void* handle = nullptr;
    std::string failure;
    SensorFunctions functions;
};

std::vector<std::string> splitPath(std::string_view list)
{
    std::vector<std::string> folders;
    while (!list.empty()) {
        const std::size_t end = list.find(':');
        if (end != 0) {
            folders.emplace_back(list.substr(0, end));
        }
        list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    }
    return folders;
}

// Reads count items at offset, none of them past the end of a file of
// fileSize bytes, so that a damaged header cannot ask for a huge buffer.
template <typename T>
bool readAt(std::ifstream& in, std::uint64_t fileSize, std::uint64_t offset, T* out, std::size_t count)
{
    if (offset > fileSize || count > (fileSize - offset) / sizeof(T)) {
        return false;
    }
    in.seekg(static_cast<std::streamoff>(offset));
    return static_cast<bool>(in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(sizeof(T) * count)));
}

// The folders of an ELF file's DT_RUNPATH (or old-style DT_RPATH), with
// $ORIGIN put as the loader puts it; none when the file cannot be read.
std::vector<std::string> runPath(const std::filesystem::path& file)
{
    std::error_code error;
    const std::uint64_t size = std::filesystem::file_size(file, error);
    std::ifstream in(file, std::ios::binary);
    ElfW(Ehdr) header{};
    if (error || !readAt(in, size, 0, &header, 1) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_shentsize != sizeof(ElfW(Shdr))) {
        return {};
    }
    if (header.e_shoff > size || header.e_shnum > (size - header.e_shoff) / sizeof(ElfW(Shdr))) {
        return {};
    }
    std::vector<ElfW(Shdr)> sections(header.e_shnum);
    if (!readAt(in, size, header.e_shoff, sections.data(), sections.size())) {
        return {};
    }
    std::string text;
    for (const ElfW(Shdr) & section : sections) {
        if (section.sh_type != SHT_DYNAMIC || section.sh_link >= sections.size()) {
            continue;
        }
        const ElfW(Shdr)& strings = sections[section.sh_link];
        if (section.sh_size > size || strings.sh_size > size) {
            return {};
        }
        std::vector<ElfW(Dyn)> entries(section.sh_size / sizeof(ElfW(Dyn)));
        std::string table(strings.sh_size, '\0');
        if (!readAt(in, size, section.sh_offset, entries.data(), entries.size()) ||
            !readAt(in, size, strings.sh_offset, table.data(), table.size())) {
            return {};
        }
        for (const ElfW(Dyn) & entry : entries) {
            if ((entry.d_tag == DT_RUNPATH || (entry.d_tag == DT_RPATH && text.empty())) &&
                entry.d_un.d_val < table.size()) {
                text = table.c_str() + entry.d_un.d_val;
            }
        }
    }
    std::vector<std::string> folders;
    const std::string origin = file.parent_path().string();
    for (std::string folder : splitPath(text)) {
        for (const std::string_view token : {"${ORIGIN}", "$ORIGIN"}) {
            for (std::size_t at = folder.find(token); at != std::string::npos; at = folder.find(token, at)) {
                folder.replace(at, token.size(), origin);
                at += origin.size();
            }
        }
        folders.push_back(std::filesystem::path(folder).lexically_normal().string());
    }
    return folders;
}

// "LD_LIBRARY_PATH, OWNER's RUNPATH (FOLDERS), or the system's library
// paths": where the loader looked for a file that OWNER needs.
std::string searchedPlaces(const std::string& owner, const std::vector<std::string>& runPathFolders)
{
    std::string places;
    const char* environment = std::getenv("LD_LIBRARY_PATH");
    if (environment != nullptr && *environment != '\0') {
        places += "LD_LIBRARY_PATH, ";
    }
    if (!runPathFolders.empty()) {
        places += owner + "'s RUNPATH (";
        for (std::size_t i = 0; i < runPathFolders.size(); ++i) {
            places += (i == 0 ? "" : ", ") + runPathFolders[i];
        }
        places += "), ";
    }
    return places + "or the system's library paths";
}

// Where the library was looked for before the system's paths, and where
// it was found there.
struct LibrarySearch {
    std::vector<std::string> toolRunPath;
    std::string file;  // empty when it is left to the system's paths
};

// Looks for the library as the loader looks for what the tool needs:
// LD_LIBRARY_PATH, then the tool's run path, then the system's paths. By
// hand, not by dlopen's own search, which follows the run path of dlopen's
// caller: under a sanitiser that is the sanitiser's runtime.
LibrarySearch findLibrary()
{
    LibrarySearch search;
    std::error_code ignored;
    search.toolRunPath = runPath(std::filesystem::read_symlink("/proc/self/exe", ignored));
    const char* environment = std::getenv("LD_LIBRARY_PATH");
    std::vector<std::string> folders = splitPath(environment != nullptr ? environment : "");
    folders.insert(folders.end(), search.toolRunPath.begin(), search.toolRunPath.end());
    for (const std::string& folder : folders) {
        // Absolute, so that dlopen takes it as a path, not a name to look for.
        const std::filesystem::path candidate = std::filesystem::absolute(folder, ignored) / LIBRARY_NAME;
        if (std::filesystem::exists(candidate, ignored)) {
            search.file = candidate.lexically_normal().string();
            break;
        }
    }
    return search;
}

// dlerror's message put as which file is missing and where it was looked
// for.
std::string explainFailure(const LibrarySearch& search, const std::string& error)
{
    const std::string notFound = ": cannot open shared object file: No such file or directory";
    if (search.file.empty() && error == LIBRARY_NAME + notFound) {
        return std::string("cannot load ") + LIBRARY_NAME + ": not found in " +
               searchedPlaces("the tool", search.toolRunPath) + "; install it with the tool (docs/real-sensor.md)";
    }
    if (error.rfind(CORE_NAME + std::string(":"), 0) != 0) {
        return std::string("cannot load ") + LIBRARY_NAME + ": " + error;
    }
    if (error != CORE_NAME + notFound) {
        return "cannot load the sensor core " + error;
    }
    const std::string owner = search.file.empty() ? LIBRARY_NAME : search.file;
    return std::string("cannot load the sensor core ") + CORE_NAME + ": not found in " +
           searchedPlaces(owner, search.file.empty() ? std::vector<std::string>() : runPath(search.file)) +
           "; install the platform's sensor core (docs/real-sensor.md)";
}

Library load()
{
    Library library;
    const LibrarySearch search = findLibrary();
    // Global, as a linked library would be: the record command and the
    // viewer look up the simulator's mvsim… functions by name.
    library.handle = dlopen(search.file.empty() ? LIBRARY_NAME : search.file.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (library.handle == nullptr) {
        const char* error = dlerror();
        library.failure = explainFailure(search, error != nullptr ? error : "unknown error");
        return library;
    }
#define RAVKACAP_RESOLVE(result, name, parameters, arguments)                                          \
    library.functions.name = reinterpret_cast<decltype(&::name)>(dlsym(library.handle, #name));        \
    if (library.functions.name == nullptr) {                                                           \
        library.failure = std::string("cannot use ") + LIBRARY_NAME + ": it has no function " + #name; \
        dlclose(library.handle);                                                                       \
        library.handle = nullptr;                                                                      \
        return library;                                                                                \
    }
    RAVKACAP_SENSOR_FUNCTIONS(RAVKACAP_RESOLVE)
#undef RAVKACAP_RESOLVE
    return library;
}

// Loaded on first use and kept until the process ends: the core's threads
// and state live in it.
const Library& library()
{
    static const Library loaded = load();
    return loaded;
}

const SensorFunctions& sensorFunctions()
{
    const Library& loaded = library();
    if (loaded.handle == nullptr) {
        throw LibraryUnavailable(loaded.failure);
    }
    return loaded.functions;
}

}  // namespace

LoadedCore loadSensorLibrary()
{
    LoadedCore core;
    if (library().handle == nullptr) {
        core.failure = library().failure;
        return core;
    }
    core.loaded = true;
    // The core the library took, by its soname among the loaded objects.
    void* handle = dlopen(CORE_NAME, RTLD_LAZY | RTLD_NOLOAD);
    link_map* map = nullptr;
    if (handle != nullptr && dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) {
        core.corePath = std::filesystem::path(map->l_name).lexically_normal().string();
        core.simulator = dlsym(handle, "mvsimReset") != nullptr;
    }
    if (handle != nullptr) {
        dlclose(handle);
    }
    return core;
}

}  // namespace ravkacap::tool

// The tool's own sensor… functions, which the call sites bind to. The
// executable does not export them (it is linked without --export-dynamic),
// so they never stand in for the library's own.
#define RAVKACAP_FORWARD(result, name, parameters, arguments)    \
    extern "C" result name parameters                            \
    {                                                            \
        return ravkacap::tool::sensorFunctions().name arguments; \
    }
RAVKACAP_SENSOR_FUNCTIONS(RAVKACAP_FORWARD)
#undef RAVKACAP_FORWARD
