// What differs between the engines: engine commands, team numbers, game kinds
// and the configuration directory. The core is compiled once per plug-in;
// each plug-in's build picks its header here.
#pragma once

#if defined(ZV_ENGINE_HL1)
#include "engine_hl1.h"
#else
#include "engine_source.h"
#endif
