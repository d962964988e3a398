#pragma once
// A FIFO queue in which some items may be thinned: when more than a limit of them wait, only the
// newest ones are kept. Every other item is always kept, and the order of what is kept never
// changes. Used for work that arrives faster than it can be handed on (output lines for a page
// that falls behind), so nothing queues without bound.

#include <cstddef>
#include <deque>
#include <utility>

namespace veltrin {

template <typename T>
class ThinningQueue {
  public:
    // `keep_newest`: how many thinnable items may wait at most once the queue is compacted.
    explicit ThinningQueue(size_t keep_newest) : keep_newest_(keep_newest) {}

    void push(T item, bool thinnable) {
        items_.push_back(Slot{std::move(item), thinnable});
        if (thinnable) {
            ++thinnable_count_;
            // Compacting at twice the limit keeps the cost per item constant.
            if (thinnable_count_ > 2 * keep_newest_)
                compact();
        }
    }

    // Drops the oldest thinnable items beyond the limit; call before handing the queue on.
    void compact() {
        if (thinnable_count_ <= keep_newest_)
            return;
        size_t to_drop = thinnable_count_ - keep_newest_;
        dropped_ += to_drop;
        std::deque<Slot> kept;
        for (Slot& slot : items_) {
            if (slot.thinnable && to_drop > 0) {
                --to_drop;
                continue;
            }
            kept.push_back(std::move(slot));
        }
        items_ = std::move(kept);
        thinnable_count_ = keep_newest_;
    }

    bool empty() const { return items_.empty(); }
    size_t size() const { return items_.size(); }
    T& front() { return items_.front().item; }
    bool front_thinnable() const { return items_.front().thinnable; }

    T pop_front() {
        Slot slot = std::move(items_.front());
        items_.pop_front();
        if (slot.thinnable)
            --thinnable_count_;
        return std::move(slot.item);
    }

    // How many items were thinned away so far.
    size_t dropped() const { return dropped_; }

  private:
    struct Slot {
        T item;
        bool thinnable;
    };

    size_t keep_newest_;
    std::deque<Slot> items_;
    size_t thinnable_count_ = 0;
    size_t dropped_ = 0;
};

}  // namespace veltrin
