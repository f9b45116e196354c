#include "terminal/screen/scrollback.h"

#include <cstring>

namespace molt {

void Scrollback::reset() {
    std::memset(lines_, ' ', sizeof lines_);
    first_ = 0;
    output_ = kScrollbackLines - 1;
    outputColumn = 0;
    keptColumn = 0;
    viewTop = kLiveViewTop;
}

void Scrollback::advance() {
    output_ = first_;
    first_ = (first_ + 1) % kScrollbackLines;
    std::memset(outputLine(), ' ', kLineCells);
}

}  // namespace molt
