// Memory cards seen by the card watcher. (Stub until the file operations land.)
#pragma once

#include <string>
#include <vector>

#include "platform/channel.h"

namespace vn {

struct Card {
    std::string dcim;   // the card's "DCIM" folder
    std::string label;  // display label
    bool operator==(const Card&) const = default;
};

// Thread body: reports the list of cards at once and whenever it changes; ends when nobody listens.
void watch_memory_cards(Sender<std::vector<Card>> tx);

}  // namespace vn
