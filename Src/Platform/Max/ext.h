// Our own host layer, the whole interface the host binding uses.
//
// Entry: `t_object`, `t_class`, `outlet_*`, `clock_*`, the signal chain (`host_runtime` drives it).
// May include: Base. Design: docs/design/host.md.
#pragma once

#include "Platform/Max/ext_atom.h"
#include "Platform/Max/ext_attr.h"
#include "Platform/Max/ext_callable.h"
#include "Platform/Max/ext_class.h"
#include "Platform/Max/ext_clock.h"
#include "Platform/Max/ext_console.h"
#include "Platform/Max/ext_defer.h"
#include "Platform/Max/ext_dispatch.h"
#include "Platform/Max/ext_dsp.h"
#include "Platform/Max/ext_filewatch.h"
#include "Platform/Max/ext_inlet.h"
#include "Platform/Max/ext_object.h"
#include "Platform/Max/ext_outlet.h"
#include "Platform/Max/ext_patcher.h"
#include "Platform/Max/ext_path.h"
#include "Platform/Max/ext_receive.h"
#include "Platform/Max/ext_symbol.h"
#include "Platform/Max/ext_time.h"
#include "Platform/Max/ext_types.h"
