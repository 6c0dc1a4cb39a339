#pragma once
// Sparse matrix contributions as (row, column, value) entries; entries at one
// position add up, order carries no meaning. The consumer is given ndof beside it.
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace quellarion {

// Left unset when a list grows by resize: write every entry you add that way.
struct Triplet {
    std::int32_t row;
    std::int32_t col;
    double value;
};

// Growing a list by resize writes nothing, so that a list sized once can be
// filled by many threads, each page touched first (and written once) by the
// thread that fills it. Every other way of adding entries stores what is given.
template <class T>
struct UnsetGrowthAllocator : std::allocator<T> {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = UnsetGrowthAllocator<U>;
    };
    UnsetGrowthAllocator() noexcept = default;
    template <class U>
    UnsetGrowthAllocator(const UnsetGrowthAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

template <class T, class U>
bool operator==(const UnsetGrowthAllocator<T>&, const UnsetGrowthAllocator<U>&) noexcept {
    return true;
}

using TripletList = std::vector<Triplet, UnsetGrowthAllocator<Triplet>>;

}  // namespace quellarion
