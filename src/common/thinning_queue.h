#pragma once
// A FIFO queue in which some items may be thinned: each thinnable item belongs to a thinning class,
// and when more items of a class wait than its limit, only the newest ones are kept. Every other
// item is always kept, and the order of what is kept never changes. Used for work that arrives
// faster than it can be handed on (output lines, build progress for a page that falls behind), so
// nothing queues without bound.

#include <cstddef>
#include <deque>
#include <utility>
#include <vector>

namespace veltrin {

template <typename T>
class ThinningQueue {
  public:
    // One thinning class: at most `keep_newest` thinnable items wait once the queue is compacted.
    explicit ThinningQueue(size_t keep_newest) : limits_{keep_newest}, counts_(1, 0) {}
    // A limit per thinning class, numbered from 0.
    explicit ThinningQueue(std::vector<size_t> keep_newest_per_class)
        : limits_(std::move(keep_newest_per_class)), counts_(limits_.size(), 0) {}

    // A thinnable item belongs to class 0.
    void push(T item, bool thinnable) {
        if (thinnable)
            push_in_class(std::move(item), 0);
        else
            items_.push_back(Slot{std::move(item), kNever});
    }

    void push_in_class(T item, size_t thinning_class) {
        items_.push_back(Slot{std::move(item), thinning_class});
        if (++counts_[thinning_class] > limits_[thinning_class])
            ++excess_;
        // Compacting once the droppable items outnumber the others keeps the cost per item
        // constant, whatever the limits.
        if (2 * excess_ > items_.size())
            compact();
    }

    // Drops the oldest thinnable items beyond their class's limit; call before handing the queue
    // on.
    void compact() {
        if (excess_ == 0)
            return;
        std::vector<size_t> to_drop(limits_.size(), 0);
        for (size_t c = 0; c < limits_.size(); ++c) {
            if (counts_[c] > limits_[c]) {
                to_drop[c] = counts_[c] - limits_[c];
                counts_[c] = limits_[c];
            }
        }
        dropped_ += excess_;
        excess_ = 0;
        std::deque<Slot> kept;
        for (Slot& slot : items_) {
            if (slot.thinning_class != kNever && to_drop[slot.thinning_class] > 0) {
                --to_drop[slot.thinning_class];
                continue;
            }
            kept.push_back(std::move(slot));
        }
        items_ = std::move(kept);
    }

    bool empty() const { return items_.empty(); }
    size_t size() const { return items_.size(); }
    T& front() { return items_.front().item; }
    bool front_thinnable() const { return items_.front().thinning_class != kNever; }

    T pop_front() {
        Slot slot = std::move(items_.front());
        items_.pop_front();
        if (slot.thinning_class != kNever) {
            if (counts_[slot.thinning_class]-- > limits_[slot.thinning_class])
                --excess_;
        }
        return std::move(slot.item);
    }

    // How many items were thinned away so far.
    size_t dropped() const { return dropped_; }

  private:
    static constexpr size_t kNever = static_cast<size_t>(-1);

    struct Slot {
        T item;
        size_t thinning_class;
    };

    std::vector<size_t> limits_;
    std::vector<size_t> counts_;  // waiting items per class
    size_t excess_ = 0;           // waiting items beyond their class's limit
    std::deque<Slot> items_;
    size_t dropped_ = 0;
};

}  // namespace veltrin
