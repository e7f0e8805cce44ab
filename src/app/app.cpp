// Placeholder translation unit of the application object until its sources land.
#include "app/app.h"
