/*
 * Puts result codes into words for messages: a library code gets fixed words with its number
 * behind them, and a core code is shown as its bare number.
 */
#include "result_text.h"

#include "ravkacap.h"

namespace ravkacap::tool {

std::string_view resultWords(int result)
{
    switch (result) {
    case SENSOR_OK:
        return "success";
    case SENSOR_ERR_NOT_READY:
        return "device not ready";
    case SENSOR_ERR_NULL:
        return "null handle or buffer";
    case SENSOR_ERR_UNSUPPORTED:
        return "not supported";
    case SENSOR_ERR_REJECTED:
        return "rejected";
    case SENSOR_ERR_NOT_CONTEXT:
        return "not a live handle";
    case SENSOR_ERR_INVALID:
        return "invalid argument";
    case SENSOR_ERR_DEVICE:
        return "device failure";
    default:
        return "unknown result";
    }
}

std::string describeResult(int result)
{
    // The number tells apart codes that share words: 7 gives "unknown result (7)" if the header
    // defines no 7.
    return std::string(resultWords(result)) + " (" + std::to_string(result) + ")";
}

std::string describeCoreResult(int result)
{
    return "core result " + std::to_string(result);
}

}  // namespace ravkacap::tool
