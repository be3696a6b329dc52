/*
 * Turns the MVSIM_ environment variables into one EnvironmentConfig. The config starts from its
 * defaults, and a reader for each variable or group of variables then overwrites only what is set
 * and well formed. A malformed value never stops the run: reportBad prints a line on stderr, keeps
 * the same line in config.warnings and names the value used instead. The defaults must therefore
 * be in place before any reader runs, because the readers fall back on them and quote them.
 */
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "printable_text.h"
#include "simulator.h"

namespace mvsim {

namespace {

// Accepts a number only if the whole text is used and it lies in the range, both ends included.
// out is written only on success, so a caller's value survives a failure.
bool parseInt(const char* text, long minimum, long maximum, long& out)
{
    if (text == nullptr || *text == '\0') {
        return false;
    }
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an older error would otherwise make a
    // good number fail.
    errno = 0;
    // Base 0 lets the prefix choose the base: "16", "0x10" and "020" all give 16. For "12a" the
    // end pointer stops at the a, and the check below refuses the text.
    const long value = std::strtol(text, &end, 0);
    if (errno != 0 || *end != '\0' || value < minimum || value > maximum) {
        return false;
    }
    out = value;
    return true;
}

// A set variable; an empty one counts as unset.
const char* variable(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// A value as it can stand in one line, escaped as every message of the
// tool and the simulator is.
std::string printable(const char* value)
{
    return ravkacap::printableText(value);
}

// One line on stderr for a malformed variable, so that a typing error is
// not mistaken for the simulator's behaviour: what is wrong, what is used.
void reportBad(EnvironmentConfig& config, const char* name, const char* value, const std::string& problem,
               const std::string& instead)
{
    std::string line = "mvsim: ";
    line += name;
    line += '=';
    line += printable(value);
    line += ": ";
    line += problem;
    line += "; using ";
    line += instead;
    std::fprintf(stderr, "%s\n", line.c_str());
    // The line is moved away here, so the printing has to come first.
    config.warnings.push_back(std::move(line));
}

// Words the problem for reportBad. Limits equal to those of int are not spelled out: 0 to 128
// gives "not a whole number from 0 to 128", while 0 to INT_MAX gives "not a whole number from 0
// up".
std::string rangeText(long minimum, long maximum)
{
    if (minimum == INT_MIN && maximum == INT_MAX) {
        return "not a whole number of 32 bits";
    }
    if (maximum == INT_MAX) {
        return "not a whole number from " + std::to_string(minimum) + " up";
    }
    return "not a whole number from " + std::to_string(minimum) + " to " + std::to_string(maximum);
}

// On entry target holds the default, which stays and is quoted in the warning when the text is
// bad. With a maximum of 128, "200" is refused, not cut to 128. The limits must fit an int, since
// the result is narrowed to one.
void readInt(EnvironmentConfig& config, const char* name, long minimum, long maximum, int& target)
{
    const char* text = variable(name);
    if (text == nullptr) {
        return;
    }
    long value = 0;
    if (parseInt(text, minimum, maximum, value)) {
        target = static_cast<int>(value);
    } else {
        reportBad(config, name, text, rangeText(minimum, maximum), std::to_string(target));
    }
}

// Splits "a,b,c" into its fields.
template <typename Visit>
void forEachField(const char* text, Visit visit)
{
    std::string field;
    // The closing NUL ends a field just as a comma does, so the last field is visited too. Empty
    // fields are passed on: "a,,b" gives "a", "" and "b", and a trailing comma gives one more
    // empty field.
    for (const char* p = text;; ++p) {
        if (*p == ',' || *p == '\0') {
            visit(field);
            field.clear();
            if (*p == '\0') {
                break;
            }
        } else {
            field += *p;
        }
    }
}

std::string hexCode(unsigned code)
{
    // The mask limits the code to four digits, so "0x", the digits and the NUL take 7 of the 8
    // bytes. Code 26 becomes 0x001A.
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", code & 0xFFFFu);
    return text;
}

// 'field', printable. Built in steps: GCC 12 at -O3 warns falsely
// (-Wrestrict) on a literal + std::string.
std::string quoted(const std::string& field)
{
    std::string text(1, '\'');
    text += printable(field.c_str());
    text += '\'';
    return text;
}

void appendListed(std::string& list, const std::string& item, const char* separator = ",")
{
    list += list.empty() ? "" : separator;
    list += item;
}

// Good codes are kept even when others in the list are bad. "0x10,zz,300" stores 0x0010 and
// 0x012C, and the warning says that 'zz' is skipped and 0x0010,0x012C are used.
void readProductCodes(EnvironmentConfig& config)
{
    const char* codes = variable("MVSIM_PRODUCT_CODES");
    if (codes == nullptr) {
        return;
    }
    std::string skipped;
    forEachField(codes, [&](const std::string& field) {
        long value = 0;
        if (parseInt(field.c_str(), 0, 0xFFFF, value)) {
            config.productCodes.push_back(static_cast<uint16_t>(value));
        } else {
            appendListed(skipped, quoted(field), " ");
        }
    });
    if (!skipped.empty()) {
        std::string used;
        for (const uint16_t code : config.productCodes) {
            appendListed(used, hexCode(code));
        }
        // With no usable code the list in the config stays empty, and the warning names the
        // default code.
        if (used.empty()) {
            used = hexCode(MVSIM_DEFAULT_PRODUCT_CODE);
        }
        reportBad(config, "MVSIM_PRODUCT_CODES", codes, "skipping " + skipped + " (not codes from 0 to 0xFFFF)", used);
    }
}

// Uses strtoull and not parseInt, because a seed may need all 64 bits and a long is signed and on
// some platforms has only 32.
void readSeed(EnvironmentConfig& config)
{
    const char* seed = variable("MVSIM_SEED");
    if (seed == nullptr) {
        return;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(seed, &end, 0);
    if (errno == 0 && *end == '\0') {
        config.scenario.seed = value;
    } else {
        reportBad(config, "MVSIM_SEED", seed, "not a whole number of 64 bits", std::to_string(config.scenario.seed));
    }
}

// The four counts are taken together or not at all, so a bad list never leaves a mixture of new
// and default phases. "6,3,8" fails with three fields, and a fifth field fails as well.
void readPhases(EnvironmentConfig& config)
{
    const char* phases = variable("MVSIM_PHASES");
    if (phases == nullptr) {
        return;
    }
    MvsimScenario& scenario = config.scenario;
    // The fields are collected in this copy, so the scenario keeps its old counts until the whole
    // list has passed, and the warning can still quote them.
    int values[4] = {scenario.emptyFrames, scenario.arrivingFrames, scenario.heldFrames, scenario.liftingFrames};
    int count = 0;
    bool valid = true;
    forEachField(phases, [&](const std::string& field) {
        long value = 0;
        // The count is tested first because it guards the write into values, which has room for
        // four.
        if (count < 4 && parseInt(field.c_str(), 0, 100000, value)) {
            values[count] = static_cast<int>(value);
        } else {
            valid = false;
        }
        ++count;
    });
    if (valid && count == 4) {
        scenario.emptyFrames = values[0];
        scenario.arrivingFrames = values[1];
        scenario.heldFrames = values[2];
        scenario.liftingFrames = values[3];
    } else {
        reportBad(config, "MVSIM_PHASES", phases,
                  "not four frame counts from 0 to 100000 (empty,arriving,held,lifting)",
                  std::to_string(scenario.emptyFrames) + "," + std::to_string(scenario.arrivingFrames) + "," +
                      std::to_string(scenario.heldFrames) + "," + std::to_string(scenario.liftingFrames));
    }
}

// Names must match exactly, so "Loop" is unknown. Known names still count when others are not:
// "loop,foo" sets the loop bit and warns that 'foo' is skipped and loop is used. Repeating a name
// does not change the bits.
void readClasses(EnvironmentConfig& config)
{
    const char* classes = variable("MVSIM_CLASSES");
    if (classes == nullptr) {
        return;
    }
    unsigned bits = 0;
    std::string known;
    std::string unknown;
    forEachField(classes, [&](const std::string& field) {
        if (field == "arch") {
            bits |= MVSIM_CLASS_ARCH;
        } else if (field == "loop") {
            bits |= MVSIM_CLASS_LOOP;
        } else if (field == "whorl") {
            bits |= MVSIM_CLASS_WHORL;
        } else {
            appendListed(unknown, quoted(field), " ");
            return;
        }
        appendListed(known, field);
    });
    config.scenario.classes = bits;  // 0, when none is known, draws from all
    if (!unknown.empty()) {
        reportBad(config, "MVSIM_CLASSES", classes, "skipping " + unknown + " (not arch, loop or whorl)",
                  bits == 0 ? std::string("all classes") : known);
    }
}

void readFrameSource(EnvironmentConfig& config)
{
    if (const char* pattern = variable("MVSIM_PATTERN")) {
        // Only "1" turns the pattern on. "0" turns it off silently, and anything else turns it off
        // with a warning.
        config.testPattern = std::strcmp(pattern, "1") == 0;
        if (!config.testPattern && std::strcmp(pattern, "0") != 0) {
            reportBad(config, "MVSIM_PATTERN", pattern, "not 0 or 1", "no test pattern");
        }
    }
    const char* folder = variable("MVSIM_REPLAY");
    if (folder == nullptr || config.testPattern) {
        return;  // the test pattern wins over a replay
    }
    // With an error_code, a path that cannot be examined gives false, where the other overloads
    // would throw out of the reader.
    std::error_code error;
    const bool isFolder = std::filesystem::is_directory(folder, error);
    if (isFolder) {
        config.replayFolder = folder;
        return;
    }
    // The folder is already rejected at this point; this test only chooses the wording of the
    // warning.
    const bool exists = std::filesystem::exists(folder, error);
    reportBad(config, "MVSIM_REPLAY", folder, exists ? "not a folder" : "no such folder", "synthetic fingers");
}

}  // namespace

EnvironmentConfig readEnvironmentConfig()
{
    EnvironmentConfig config;
    // Fills the scenario before any reader runs, since an unset variable leaves its field alone
    // and a warning quotes the value found there.
    mvsimDefaultScenario(&config.scenario);

    readInt(config, "MVSIM_DEVICES", 0, 128, config.devices);
    readProductCodes(config);
    readInt(config, "MVSIM_TYPE", INT_MIN, INT_MAX, config.type);
    readInt(config, "MVSIM_READY", 0, INT_MAX, config.ready);
    readInt(config, "MVSIM_OPTION0", INT_MIN, INT_MAX, config.option0);
    readSeed(config);
    readInt(config, "MVSIM_PLACEMENTS", 0, 1000000, config.scenario.placements);
    readPhases(config);
    readClasses(config);
    readInt(config, "MVSIM_FINGERS", 0, MVSIM_MAX_FINGERS, config.fingers);
    readInt(config, "MVSIM_FPS", 0, 1000, config.scenario.framesPerSecond);
    readFrameSource(config);
    return config;
}

}  // namespace mvsim
