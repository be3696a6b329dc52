// The numbered parameters of an open device.
#pragma once

#include "device/context.h"

namespace ravkacap {

int getParameter(SensorContext& context, int code);
int setParameter(SensorContext& context, int code, int value);
// capacity holds the buffer's size on entry and the length written on success.
int getParameterEx(SensorContext& context, int code, void* out, int& capacity);
int setParameterEx(SensorContext& context, int code, const int& in, int size);

}  // namespace ravkacap
