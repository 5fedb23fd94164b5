// The classes this module serves.
#pragma once

#include "filter/kit/class_factory.h"

extern const CFactoryTemplate g_Templates[];
extern const int g_cTemplates;
