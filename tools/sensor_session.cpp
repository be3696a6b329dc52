/*
 * Turns the --device option into one attached sensor, holds it open while a command works on it,
 * and turns failures into messages and exit statuses. runOnSensor drives this: selectSensor checks
 * the option before it enumerates anything, then takes an entry by index or, through findBySerial,
 * by opening the sensors in turn. A SensorSession owns the handle from there until the work has
 * returned. Steps that can fail report the failure themselves and pass the exit status back by
 * reference, so a caller only returns it.
 */
#include "sensor_session.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "result_text.h"

namespace ravkacap::tool {

std::string productCodeText(const DeviceEntry& entry)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(sensorEntryProductCode(&entry)));
    return text;
}

int readTextParameter(void* handle, int code, std::string& text)
{
    // The library keeps at most 64 bytes of text.
    char buffer[128] = {};
    // In and out: the capacity of buffer goes in, the length of the text comes back.
    int size = static_cast<int>(sizeof buffer);
    const int result = sensorGetParameterEx(handle, code, buffer, &size);
    // Cleared before the result is looked at, so a failed read leaves empty text, not what the
    // caller had there.
    text.clear();
    if (result != SENSOR_OK) {
        return result;
    }
    // A length outside 0 to 127 counts as no text, with the result still SENSOR_OK, so the loop
    // below cannot run past buffer.
    if (size < 0 || size >= static_cast<int>(sizeof buffer)) {
        size = 0;
    }
    // The core's text need not be clean; keep the terminal safe.
    for (int i = 0; i < size; ++i) {
        // Unsigned first: where char is signed, 0xE9 would widen to 0xFFFFFFE9 and no longer print
        // as \xE9. A backslash is printable and passes as it is, so the text cannot be turned back
        // into bytes without doubt.
        const auto byte = static_cast<unsigned char>(buffer[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            text += static_cast<char>(byte);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(byte));
            text += escaped;
        }
    }
    return result;
}

int readSerialNumber(void* handle, std::string& serial)
{
    return readTextParameter(handle, SENSOR_PARAM_SERIAL_NUMBER, serial);
}

SensorFailure explainFailure(void* handle, int result, ResultSource source)
{
    const std::string words = source == ResultSource::Core ? describeCoreResult(result) : describeResult(result);
    // A core result can have the same number as a library code, so the number alone settles the
    // matter only for a library result. In the other cases the sensor is asked, which needs handle
    // to be still open.
    if ((source == ResultSource::Library && result == SENSOR_ERR_NOT_READY) ||
        sensorStatus(handle) == SENSOR_ERR_NOT_READY) {
        return {"the sensor is not ready (" + words + ")", EXIT_NOT_READY,
                "wait until 'ravkacap status' says ready, or reconnect or reboot the sensor"};
    }
    return {words, source == ResultSource::Core ? EXIT_DEVICE : deviceExitStatus(result), ""};
}

int reportSensorFailure(void* handle, std::string_view what, int result, ResultSource source)
{
    const SensorFailure failure = explainFailure(handle, result, source);
    return reportFailure(std::string(what) + ": " + failure.message(), failure.status);
}

bool enumerateSensors(std::vector<DeviceEntry>& entries, int& status)
{
    // The table has its full size before the call, since the library is told it may fill
    // MAX_SENSORS entries; it is cut to the number found afterwards.
    entries.assign(MAX_SENSORS, DeviceEntry{});
    const int count = sensorEnumDevices(entries.data(), MAX_SENSORS);
    if (count < 0) {
        entries.clear();
        status = reportFailure("cannot list the sensors: " + describeResult(count), deviceExitStatus(count));
        return false;
    }
    entries.resize(static_cast<std::size_t>(count));
    if (count == 0) {
        status = reportFailure("no sensor found", EXIT_NO_SENSOR);
        return false;
    }
    return true;
}

namespace {

// The prefix that makes a --device value a serial number even when it looks
// like an index.
constexpr std::string_view SERIAL_PREFIX = "serial:";

// What parseInteger reads, in any range: an optional sign, then decimal
// digits or 0x and hex digits. Such a --device value is an index, even one
// too large to be read.
bool looksLikeNumber(std::string_view text)
{
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        text.remove_prefix(1);
    }
    // More than two characters, so that a bare "0x" is not hex; its 'x' then fails the digit test.
    // "0x1F" and "-3" are numbers, while "0x" and "1F" are taken as serial numbers.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (hex) {
        text.remove_prefix(2);
    }
    const auto isDigit = [hex](char c) {
        return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    };
    // all_of is true for an empty range, so a lone sign or empty text has to be ruled out first.
    return !text.empty() && std::all_of(text.begin(), text.end(), isDigit);
}

// The enumeration entry of the sensor with this serial number: each sensor is
// opened in turn to read it. The first that matches is taken.
bool findBySerial(const std::vector<DeviceEntry>& entries, const std::string& serial, SelectedSensor& selected,
                  int& status)
{
    const int count = static_cast<int>(entries.size());
    std::string found;
    for (int index = 0; index < count; ++index) {
        const SelectedSensor sensor{index, count, entries[static_cast<std::size_t>(index)]};
        // Lives for one turn of the loop, so each sensor is closed before the next is opened. The
        // match is closed too: the caller gets its entry, not a handle.
        const SensorSession session(sensor);
        std::string text;
        if (session.handle() == nullptr) {
            // A sensor that cannot be opened or read does not end the search; it takes its place
            // in the list that the final message shows.
            text = "(sensor " + std::to_string(index) + " cannot be opened)";
        } else if (readSerialNumber(session.handle(), text) != SENSOR_OK) {
            text = "(sensor " + std::to_string(index) + " has no serial number)";
        } else if (text == serial) {
            selected = sensor;
            return true;
        }
        found += (found.empty() ? "" : ", ") + text;
    }
    status = reportFailure("no sensor has the serial number '" + serial + "'; found: " + found, EXIT_NO_SENSOR);
    return false;
}

// The enumeration entry that --device (default 0) names: a number is an
// index, anything else a serial number, as is the text after "serial:".
bool selectSensor(const Command& command, const ParsedOptions& options, SelectedSensor& selected, int& status)
{
    long long index = 0;
    std::string serial;
    // Without the option, index stays 0 and serial empty, which selects the first sensor.
    if (const std::string* text = options.value(DEVICE_OPTION.name)) {
        // Tested before the number form, so that "serial:12" is the serial number 12 and "12" the
        // index 12.
        if (text->starts_with(SERIAL_PREFIX)) {
            serial = text->substr(SERIAL_PREFIX.size());
            if (serial.empty()) {
                status = reportUsageError(command, "no serial number after 'serial:'");
                return false;
            }
        } else if (looksLikeNumber(*text)) {
            // Only the fixed range is checked here, as a usage error. With two sensors attached,
            // index 5 passes and fails below with EXIT_NO_SENSOR instead.
            if (!parseInteger(*text, 0, MAX_SENSORS - 1, index)) {
                status = reportUsageError(command, "bad device index '" + *text + "'");
                return false;
            }
        } else if (text->empty()) {
            status = reportUsageError(command, "empty --device: give an index or a serial number");
            return false;
        } else {
            serial = *text;
        }
    }
    std::vector<DeviceEntry> entries;
    if (!enumerateSensors(entries, status)) {
        return false;
    }
    if (!serial.empty()) {
        return findBySerial(entries, serial, selected, status);
    }
    const int count = static_cast<int>(entries.size());
    if (index >= count) {
        status = reportFailure("--device " + std::to_string(index) + " is out of range: " + std::to_string(count) +
                                   (count == 1 ? " sensor" : " sensors") + " found (indexes from 0)",
                               EXIT_NO_SENSOR);
        return false;
    }
    selected.index = static_cast<int>(index);
    selected.count = count;
    selected.entry = entries[static_cast<std::size_t>(index)];
    return true;
}

}  // namespace

SensorSession::SensorSession(const SelectedSensor& sensor, SensorAccess access) : selected_(sensor)
{
    // With EntryOnly the handle stays null without that being a failure, so a null handle has to
    // be judged together with the access asked for.
    if (access == SensorAccess::Handle) {
        handle_ = sensorOpen(&selected_.entry);
    }
}

SensorSession::~SensorSession()
{
    if (handle_ != nullptr) {
        sensorClose(handle_);
    }
}

int runOnSensor(const Command& command, const ParsedOptions& options, const SensorWork& work)
{
    return runOnSensor(command, options, SensorAccess::Handle, work);
}

int runOnSensor(const Command& command, const ParsedOptions& options, SensorAccess access, const SensorWork& work)
{
    SelectedSensor selected;
    int status = EXIT_SUCCEEDED;
    if (!selectSensor(command, options, selected, status)) {
        return status;
    }
    const SensorSession session(selected, access);
    if (access == SensorAccess::Handle && session.handle() == nullptr) {
        return reportFailure("cannot open sensor " + std::to_string(selected.index) + " (product " +
                                 productCodeText(selected.entry) + ")",
                             EXIT_DEVICE);
    }
    // The session closes the sensor only after work has returned or thrown, so work must not keep
    // the handle for later.
    return work(session);
}

}  // namespace ravkacap::tool
