// For the engine's JSON readers: passes over the value of a member that the reader
// does not know, however deep it goes. Each SAX event asks first whether it belongs to
// such a value.
#pragma once

#include <cstddef>

namespace update {

class JsonSkip {
public:
    // The next value is to be skipped (its member's name was not ours).
    void skip_next() { next_ = true; }
    // Inside a skipped value: keys there are not ours either.
    bool inside() const { return depth_ > 0; }

    // Each returns true when the event is part of a skipped value and so consumed.
    bool scalar() {
        if (depth_ > 0) return true;
        if (!next_) return false;
        next_ = false;
        return true;
    }
    bool start() {
        if (depth_ == 0 && !next_) return false;
        next_ = false;
        ++depth_;
        return true;
    }
    bool end() {
        if (depth_ == 0) return false;
        --depth_;
        return true;
    }

private:
    bool next_ = false;
    std::size_t depth_ = 0;
};

}  // namespace update
