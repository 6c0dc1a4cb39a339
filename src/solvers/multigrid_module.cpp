/*
 * Finds the multigrid module beside the running executable, loads it with the dynamic loader and
 * hands out its entry point. The first request does the loading and keeps the outcome, entry or
 * error text, in a static; later requests only read it, and a failed load becomes an exception at
 * each request.
 */
#include "solvers/multigrid_module.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "base/path_util.hpp"
#include "base/solution_error.hpp"

namespace quellarion {

namespace {

// The directory of the running program, "" when it cannot be read.
std::string program_directory() {
    std::string buf(4096, '\0');
    // readlink adds no terminator and cuts a long path silently, so a completely filled buffer
    // counts as failure.
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return std::string();
    buf.resize(static_cast<std::size_t>(n));
    const std::size_t slash = buf.rfind('/');
    return slash == std::string::npos ? std::string() : buf.substr(0, slash);
}

// After a load, a null entry means that error holds the reason.
struct LoadedModule {
    MultigridRunEntry entry = nullptr;
    std::string error;
};

LoadedModule load_module() {
    LoadedModule m;
    const std::string dir = program_directory();
    if (dir.empty()) {
        m.error = "无法确定程序所在目录";
        return m;
    }
    const std::string path = path_join(dir, kMultigridModuleFile);
    // Its PETSc and MPI symbols stay its own.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // The loader's text names the file and why it did not load.
        const char* why = ::dlerror();
        m.error = why ? std::string(why) : path + ": dlopen failed";
        return m;
    }
    void* symbol = ::dlsym(handle, "quellarion_multigrid_run");
    if (symbol == nullptr) {
        m.error = path + ": 缺少入口 quellarion_multigrid_run";
        return m;
    }
    m.entry = reinterpret_cast<MultigridRunEntry>(symbol);
    return m;
}

}  // namespace

MultigridRunEntry multigrid_module_entry() {
    static std::once_flag once;
    static LoadedModule module;
    // Concurrent first callers wait for one load. A failure is kept too: later calls throw the
    // same text without trying again.
    std::call_once(once, [] { module = load_module(); });
    if (module.entry == nullptr) {
        throw SolutionValidationError(SolutionErrorCode::DIRECT_BACKEND_UNAVAILABLE,
                                      "请求 AMGCL 多重网格后端，但无法加载其模块 " + module.error);
    }
    return module.entry;
}

}  // namespace quellarion
