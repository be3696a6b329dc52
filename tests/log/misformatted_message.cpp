// Compiled by a test that expects a format warning: the sink's format
// strings must be checked against their arguments.
#include "log/log_sink.h"

void logsTextAsANumber()
{
    ravkacap::logWrite(7, nullptr, "%d\n", "text");
}
