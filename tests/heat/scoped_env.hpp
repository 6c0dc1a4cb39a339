#pragma once
// Sets an environment variable for one scope and restores it afterwards, so
// a test that makes the program fall back to $TMPDIR never writes into the
// machine's shared temporary directory.
#include <cstdlib>
#include <string>

namespace quellarion::test {

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_) saved_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had_) ::setenv(name_, saved_.c_str(), 1);
        else ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    bool had_ = false;
    std::string saved_;
};

}  // namespace quellarion::test
