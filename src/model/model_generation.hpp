#pragma once
// A number that a model object takes afresh whenever it is built, copied,
// moved or assigned, so that a cache keyed by the object's address can tell
// the model it was built from from a model later assigned to the same object.
#include <atomic>
#include <cstdint>

namespace quellarion {

class ModelGeneration {
public:
    ModelGeneration() noexcept : value_(next()) {}
    ModelGeneration(const ModelGeneration&) noexcept : value_(next()) {}
    ModelGeneration(ModelGeneration&&) noexcept : value_(next()) {}
    ModelGeneration& operator=(const ModelGeneration&) noexcept {
        value_ = next();
        return *this;
    }
    ModelGeneration& operator=(ModelGeneration&&) noexcept {
        value_ = next();
        return *this;
    }
    ~ModelGeneration() = default;

    std::uint64_t value() const noexcept { return value_; }
    // For code that changes a model in place while a cache on it may be open.
    void renew() noexcept { value_ = next(); }

private:
    static std::uint64_t next() noexcept {
        static std::atomic<std::uint64_t> counter{0};
        return counter.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    std::uint64_t value_;
};

}  // namespace quellarion
