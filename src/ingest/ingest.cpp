// The ingest module: the memory-card watcher (empty until the file operations land).
#include "ingest/cards.h"

namespace vn {

void watch_memory_cards(Sender<std::vector<Card>>) {}

}  // namespace vn
