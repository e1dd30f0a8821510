/*
 * Reads the INI text into a LibrarySettings, one line at a time. Parser keeps the current section
 * between lines: a header line switches it and, for a hub or device, appends a new entry, and each
 * setting after it goes to the newest entry. Device values are held back as optionals and merged
 * only by Finish, once the whole text is read. For the sim back end the finished topology is then
 * checked as a whole. Errors travel up as text, each caller putting its line number or path in
 * front.
 */
#include "settings.h"

#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>

#include "enum_filter.h"

namespace usblib {
namespace {

// Transfer rates in MB/s: from 1 kB/s, which keeps every transfer time of the
// bus model within its integer microseconds, to 1 TB/s.
constexpr double kMinRateMBs = 0.001;
constexpr double kMaxRateMBs = 1e6;

// Carriage returns count as blanks, so text with CRLF line ends parses the same.
std::string Trim(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

// The whole text must be the number: "12ms" fails, though out may already hold 12 by then. Empty
// text, a leading '+' and, for unsigned types, a minus sign fail too. A value too large for T is
// an error and does not wrap: 70000 is refused for a uint16_t.
template <typename T>
bool ParseNumber(const std::string& text, T& out) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end;
}

// The comma form stores into out and then returns true for success, so "off" sets out to false and
// still returns true. Unknown words leave out alone; case matters.
bool ParseBool(const std::string& text, bool& out) {
    if (text == "on" || text == "yes" || text == "1") return out = true, true;
    if (text == "off" || text == "no" || text == "0") return out = false, true;
    return false;
}

// Device values that fall back to the [sim] defaults.
struct DeviceDefaults {
    // Optional, because a written 0 has a meaning of its own for some of these and must differ
    // from a value that was not given.
    std::optional<std::uint16_t> pollCount, pollMs, pollsUntilDone, rebootAfter;
    std::optional<std::uint32_t> areaSizeMiB, dramFailMhz;
};

// Feed it the lines in order through Line, stop at the first error, and call Finish once at the
// end; until then the device timings lack the configured values.
class Parser {
public:
    explicit Parser(LibrarySettings& settings) : settings_(settings) {}

    // Returns an empty string for success as well as for blank and comment lines. A '#' or ';'
    // cuts the line wherever it stands, so no value can contain one.
    std::string Line(const std::string& raw) {
        const std::string line = Trim(raw.substr(0, raw.find_first_of("#;")));
        if (line.empty()) return {};
        if (line.front() == '[') {
            if (line.back() != ']') return "section without ']'";
            section_ = Trim(line.substr(1, line.size() - 2));
            if (section_ == "hub")
                settings_.topology.hubs.emplace_back();
            else if (section_ == "device") {
                // Both lists grow together, so one index serves both here and in Finish.
                settings_.topology.devices.emplace_back();
                deviceDefaults_.emplace_back();
            } else if (section_ != "library" && section_ != "linux" && section_ != "sim")
                return "unknown section [" + section_ + "]";
            return {};
        }
        // Only the first '=' splits: "name = a=b" gives the value "a=b".
        const auto equals = line.find('=');
        if (equals == std::string::npos) return "expected name = value";
        const std::string key = Trim(line.substr(0, equals));
        const std::string value = Trim(line.substr(equals + 1));
        if (!Set(key, value)) return "bad setting '" + key + "' in [" + section_ + "]: '" + value + "'";
        return {};
    }

    // Takes each value from the device's own section, else from [sim], else from what the spec
    // already holds. With poll_ms = 20 in [sim] and poll_ms = 5 in one device, that device gets 5
    // and the others 20. Merging at the end lets [sim] stand after the devices it applies to.
    void Finish() {
        for (std::size_t i = 0; i < settings_.topology.devices.size(); ++i) {
            auto& device = settings_.topology.devices[i];
            const DeviceDefaults& own = deviceDefaults_[i];
            device.timings.pollCount =
                own.pollCount.value_or(defaults_.pollCount.value_or(device.timings.pollCount));
            device.timings.pollMs = own.pollMs.value_or(defaults_.pollMs.value_or(device.timings.pollMs));
            device.timings.pollsUntilDone =
                own.pollsUntilDone.value_or(defaults_.pollsUntilDone.value_or(device.timings.pollsUntilDone));
            device.timings.areaSizeMiB =
                own.areaSizeMiB.value_or(defaults_.areaSizeMiB.value_or(device.timings.areaSizeMiB));
            device.timings.dramFailMhz =
                own.dramFailMhz.value_or(defaults_.dramFailMhz.value_or(device.timings.dramFailMhz));
            device.rebootAfterCommand = own.rebootAfter.value_or(defaults_.rebootAfter.value_or(0));
        }
    }

private:
    // Picks the handler by section. A setting before the first header finds section_ empty and is
    // refused by the last return.
    bool Set(const std::string& key, const std::string& value) {
        if (section_ == "library") {
            if (key != "backend" || (value != "sim" && value != "linux")) return false;
            settings_.backend = value;
            return true;
        }
        if (section_ == "linux") {
            if (key == "sysfs_root")
                settings_.linuxSettings.sysfsRoot = value;
            else if (key == "dev_root")
                settings_.linuxSettings.devRoot = value;
            else if (key == "mountinfo")
                settings_.linuxSettings.mountInfo = value;
            else
                return false;
            // An empty path is an error, even though it has been stored by now.
            return !value.empty();
        }
        if (section_ == "sim") return SetSim(key, value);
        // back() has an element here: section_ becomes "hub" only after a hub was appended, and
        // the same holds for "device".
        if (section_ == "hub") return SetHub(settings_.topology.hubs.back(), key, value);
        if (section_ == "device") return SetDevice(key, value);
        return false;
    }

    // Handles the keys of the bus itself; whatever is left is tried as a default for all devices.
    bool SetSim(const std::string& key, const std::string& value) {
        auto& options = settings_.simOptions;
        if (key == "clock") {
            if (value != "real" && value != "virtual") return false;
            settings_.virtualClock = value == "virtual";
            return true;
        }
        if (key == "bus_model") return ParseBool(value, options.bus.enabled);
        // A megabyte is 10^6 bytes here: a rate of 40 is stored as 40000000 bytes per second, and
        // the smallest allowed, 0.001, as 1000.
        if (key == "device_rate_mbs" || key == "hub_rate_mbs") {
            double rate = 0;
            // Also refuses nan and inf, which compare false either way.
            if (!ParseNumber(value, rate) || !(rate >= kMinRateMBs && rate <= kMaxRateMBs)) return false;
            (key == "device_rate_mbs" ? options.bus.deviceBytesPerSecond : options.bus.hubBytesPerSecond) =
                rate * 1e6;
            return true;
        }
        if (key == "command_overhead_us") return ParseNumber(value, options.bus.commandOverheadUs);
        if (key == "not_ready_ms") return ParseNumber(value, options.notReadyMs);
        if (key == "reboot_delay_ms") return ParseNumber(value, options.rebootDelayMs);
        if (key == "log_capacity") return ParseNumber(value, options.logCapacity);
        return SetDeviceDefault(defaults_, key, value);
    }

    // Serves both [sim] and [device]; the caller chooses which set of defaults is filled. Numbers
    // are parsed into locals first, so a bad value leaves the optional unset. It then falls
    // through the other keys to the final false.
    static bool SetDeviceDefault(DeviceDefaults& defaults, const std::string& key, const std::string& value) {
        std::uint16_t small = 0;
        std::uint32_t large = 0;
        if (key == "poll_count" && ParseNumber(value, small)) return defaults.pollCount = small, true;
        if (key == "poll_ms" && ParseNumber(value, small)) return defaults.pollMs = small, true;
        if (key == "polls_until_done" && ParseNumber(value, small))
            return defaults.pollsUntilDone = small, true;
        // Zero is refused for the area size, unlike for the counts above.
        if (key == "area_size_mib" && ParseNumber(value, large) && large > 0)
            return defaults.areaSizeMiB = large, true;
        if (key == "dram_fail_mhz" && ParseNumber(value, large)) return defaults.dramFailMhz = large, true;
        if (key == "reboot_after") {
            const auto word = ParseUsbId(value);  // a command word, written in hex
            if (word) defaults.rebootAfter = *word;
            return word.has_value();
        }
        return false;
    }

    // Checks only that each value can be read. Whether the hubs fit together is left to the
    // topology check in ParseSettings, since a parent may be described further down.
    static bool SetHub(usbdev::SimHubSpec& hub, const std::string& key, const std::string& value) {
        if (key == "number") return ParseNumber(value, hub.number);
        if (key == "parent_hub") return ParseNumber(value, hub.parentHub);
        if (key == "parent_port") return ParseNumber(value, hub.parentPort);
        if (key == "ports") return ParseNumber(value, hub.portCount);
        if (key == "name") return hub.name = value, true;
        if (key == "description") return hub.description = value, true;
        if (key == "vendor_id" || key == "product_id") {
            const auto id = ParseUsbId(value);
            if (id) (key == "vendor_id" ? hub.vendorId : hub.productId) = *id;
            return id.has_value();
        }
        return false;
    }

    bool SetDevice(const std::string& key, const std::string& value) {
        auto& device = settings_.topology.devices.back();
        if (key == "hub") return ParseNumber(value, device.hub);
        if (key == "port") return ParseNumber(value, device.port);
        if (key == "serial") return device.serial = value, true;
        if (key == "fault") return SetFault(value);
        if (key == "vendor_id" || key == "product_id") {
            const auto id = ParseUsbId(value);
            if (id) (key == "vendor_id" ? device.vendorId : device.productId) = *id;
            return id.has_value();
        }
        // Keys that are not the device's identity or place go to its own defaults, which win over
        // [sim] in Finish.
        return SetDeviceDefault(deviceDefaults_.back(), key, value);
    }

    // "KIND K [SENSE]" for the device of the current section.
    bool SetFault(const std::string& value) {
        std::istringstream words(value);
        std::string kindWord, senseText, extra;
        // The newest device is the last in the list, hence size minus one. The sense set here
        // stands when the line names none.
        DeviceFaultSetting fault{settings_.topology.devices.size() - 1, {}, 0, usbdev::kSenseInvalidField};
        if (!(words >> kindWord >> fault.atCommand) || !ParseFaultKind(kindWord, fault.kind) ||
            fault.atCommand == 0)
            return false;
        // Without a third word the read fails and the preset sense stays. The stream is then in a
        // failed state, so the read of extra fails as well and the line is accepted. "sense 3
        // 0x052400" passes, and a fourth word is refused.
        if ((words >> senseText) && !ParseSenseCode(senseText, fault.sense)) return false;
        if (words >> extra) return false;
        // Appended, so a device may have several fault lines.
        settings_.deviceFaults.push_back(fault);
        return true;
    }

    LibrarySettings& settings_;
    std::string section_;
    DeviceDefaults defaults_;
    // Parallel to settings_.topology.devices: entry i belongs to device i.
    std::vector<DeviceDefaults> deviceDefaults_;
};

}  // namespace

// Also used by the control command of the sim back end. Case matters, and kind is untouched when
// no word matches.
bool ParseFaultKind(const std::string& word, usbdev::FaultKind& kind) {
    static const std::pair<const char*, usbdev::FaultKind> kKinds[] = {
        {"sense", usbdev::FaultKind::Sense},         {"echo", usbdev::FaultKind::WrongEcho},
        {"short", usbdev::FaultKind::ShortTransfer}, {"timeout", usbdev::FaultKind::Timeout},
        {"unplug", usbdev::FaultKind::Unplug},
    };
    for (const auto& [name, value] : kKinds)
        if (word == name) return kind = value, true;
    return false;
}

// from_chars takes no "0x", so the prefix is skipped and only picks the base. The limit leaves 4
// bits for the key and 8 each for ASC and ASCQ: 0x0FFFFF passes, 0x100000 does not.
bool ParseSenseCode(const std::string& text, std::uint32_t& sense) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* begin = text.data() + (hex ? 2 : 0);
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(begin, end, sense, hex ? 16 : 10);
    return ec == std::errc() && ptr == end && sense <= 0x0FFFFF;
}

// Starts from fresh defaults, so nothing of an earlier load remains. After an error, settings
// holds what was read up to that line and should not be used.
std::string ParseSettings(const std::string& text, LibrarySettings& settings) {
    settings = LibrarySettings{};
    Parser parser(settings);
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        const std::string error = parser.Line(line);
        if (!error.empty()) return "line " + std::to_string(number) + ": " + error;
    }
    parser.Finish();
    // The topology matters only to the sim back end. This error concerns the whole text, so no
    // line number is added here.
    if (settings.backend == "sim") return usbdev::SimBus::Validate(settings.topology);
    return {};
}

std::string LoadSettingsFile(const std::string& path, LibrarySettings& settings) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return "cannot open " + path;
    std::ostringstream text;
    text << file.rdbuf();
    const std::string error = ParseSettings(text.str(), settings);
    return error.empty() ? error : path + ": " + error;
}

}  // namespace usblib
