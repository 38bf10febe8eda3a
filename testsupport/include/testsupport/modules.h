// Filter modules registered the way the program registers them at start-up.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "testsupport/files.h"

namespace testsupport {

// Loads `name` from BinDir() and calls its DllRegisterServer. The module
// stays loaded: the classes it registered live in it. False when it is not
// built or refuses.
inline bool RegisterModule(const std::string &name) {
    const std::string path = BinDir() + "/" + name;
    if (!std::filesystem::exists(path)) return false;
    void *module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return false;
    using RegisterFn = std::int32_t (*)();
    auto reg = reinterpret_cast<RegisterFn>(::dlsym(module, "DllRegisterServer"));
    return reg && reg() >= 0;
}

}  // namespace testsupport
