#pragma once
// Where an element-looping routine publishes the element-property index of the
// model it loops over, so that every lookup on that model, on any thread of the
// loop, finds it. Scopes open and close on the thread that owns the loop,
// never inside a parallel region. A copy of the model starts without one; an
// assignment keeps the slot of the object assigned to, whose generation then
// tells the index it holds that the contents changed.
#include <atomic>

namespace quellarion {

class ElementPropertyIndex;

class ElementPropertySlot {
public:
    ElementPropertySlot() noexcept = default;
    ElementPropertySlot(const ElementPropertySlot&) noexcept {}
    ElementPropertySlot& operator=(const ElementPropertySlot&) noexcept { return *this; }
    ~ElementPropertySlot() = default;

    const ElementPropertyIndex* get() const noexcept { return active_.load(std::memory_order_acquire); }
    // Const: publishing an index changes no answer, only how fast it comes.
    void set(const ElementPropertyIndex* index) const noexcept {
        active_.store(index, std::memory_order_release);
    }

private:
    mutable std::atomic<const ElementPropertyIndex*> active_{nullptr};
};

}  // namespace quellarion
