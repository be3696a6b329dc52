// libravkacap.so, loaded when a device command first calls a sensor…
// function, so that help, --version and the image commands run on a machine
// without the library or the sensor core. The tool defines the 18 sensor…
// functions itself (library_loader.cpp): each loads the library once and
// forwards to the library's own.
#pragma once

#include <stdexcept>
#include <string>

namespace ravkacap::tool {

// Thrown by the tool's sensor… functions when the library cannot be loaded;
// what() says which file is missing and where it was looked for. main()
// reports it with EXIT_DEVICE.
class LibraryUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The loaded library and the sensor core it took, for --version.
struct LoadedCore {
    bool loaded = false;
    std::string failure;     // why the library did not load, when !loaded
    std::string corePath;    // the core's file as the loader found it
    bool simulator = false;  // the core exports the simulator's mvsim… functions
};

// Loads the library, once, and says which core it took. Never throws
// LibraryUnavailable.
LoadedCore loadSensorLibrary();

}  // namespace ravkacap::tool
