// Memory cards: see ingest/ingest.h, the module's header.
#pragma once

#include "ingest/ingest.h"
