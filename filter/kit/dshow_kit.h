// The whole kit, for code that builds a filter on it.
#pragma once

#include "filter/kit/base_filter.h"
#include "filter/kit/base_pin.h"
#include "filter/kit/critical_section.h"
#include "filter/kit/input_pin.h"
#include "filter/kit/media_type.h"
#include "filter/kit/mem_allocator.h"
#include "filter/kit/output_pin.h"
#include "filter/kit/transform_filter.h"
#include "filter/kit/transform_pins.h"
#include "filter/kit/unknown.h"
