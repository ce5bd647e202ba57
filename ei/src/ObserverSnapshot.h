// A fan-out's private copy of an observer list.
#ifndef EI_SRC_OBSERVER_SNAPSHOT_H
#define EI_SRC_OBSERVER_SNAPSHOT_H

#include <cstddef>
#include <memory>
#include <vector>

namespace com_valk::si::ruv::detail {

/**
 * Holds a copy of an observer list. Lists of up to InlineCapacity entries are copied into the
 * object itself; a longer list costs exactly one allocation, as long as the list. An event thus
 * allocates nothing for the short lists that hosts have.
 */
template <typename Observer, std::size_t InlineCapacity = 8>
class ObserverSnapshot {
public:
    ObserverSnapshot() = default;
    ObserverSnapshot(const ObserverSnapshot&) = delete;
    ObserverSnapshot& operator=(const ObserverSnapshot&) = delete;

    /** Replaces the contents with @p list; may throw std::bad_alloc, leaving the snapshot empty. */
    void copyFrom(const std::vector<Observer*>& list) {
        mSize = 0;
        mData = mInline;
        if (list.size() > InlineCapacity) {
            mHeap.reset(new Observer*[list.size()]);
            mData = mHeap.get();
        }
        // A plain loop: for the few entries of a short list, a call to memmove costs more.
        const std::size_t size = list.size();
        for (std::size_t i = 0; i < size; ++i) {
            mData[i] = list[i];
        }
        mSize = size;
    }

    Observer* const* begin() const { return mData; }
    Observer* const* end() const { return mData + mSize; }

private:
    Observer* mInline[InlineCapacity];  // only the first mSize entries are ever read
    std::unique_ptr<Observer*[]> mHeap;
    Observer** mData = mInline;
    std::size_t mSize = 0;
};

}  // namespace com_valk::si::ruv::detail

#endif
