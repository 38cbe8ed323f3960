#pragma once
// Audio input devices and their capture streams.
//
// A device is named by an id that stays valid while the device exists. Names,
// transports and formats are read on every call and may be missing (a device
// that is going away answers nothing).
//
// Threads: every call may be made from any thread. A stream's data and error
// callbacks run on the host's own input thread, never on the caller's; blocks
// of one stream arrive in order, one callback at a time. Destroying the
// InputStream stops its callbacks: once the destructor returns, neither
// callback runs again and the host holds no reference to them. A device that
// disappears during a capture is reported through the error callback, like
// any other stream failure; blocks may or may not follow an error.
//
// Failures are texts, as the device layer words them.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brindor::platform {

using AudioDeviceId = uint32_t;

enum class SampleFormat : uint8_t { I8, I16, I24, I32, I64, U8, U16, U32, U64, F32, F64 };

// "I8", "I16", ..., "F32", "F64".
std::string_view sample_format_name(SampleFormat format);
// Bytes per sample; I24 is carried in 4 bytes.
size_t sample_format_bytes(SampleFormat format);

// Four-character transport codes of input devices.
constexpr uint32_t fourcc(const char (&code)[5]) {
  return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) | (uint32_t(uint8_t(code[2])) << 8) |
         uint32_t(uint8_t(code[3]));
}
inline constexpr uint32_t kTransportBuiltIn = fourcc("bltn");
inline constexpr uint32_t kTransportBluetooth = fourcc("blue");
inline constexpr uint32_t kTransportBluetoothLE = fourcc("blea");
inline constexpr uint32_t kTransportContinuity = fourcc("ccap");
inline constexpr uint32_t kTransportContinuityWired = fourcc("ccwd");
inline constexpr uint32_t kTransportContinuityWireless = fourcc("ccwl");
inline constexpr uint32_t kTransportUsb = fourcc("usb ");
inline constexpr uint32_t kTransportVirtual = fourcc("virt");
inline constexpr uint32_t kTransportAggregate = fourcc("grup");

struct StreamConfig {
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  SampleFormat sample_format = SampleFormat::F32;
  bool operator==(const StreamConfig&) const = default;
};

// One block of interleaved samples in the stream's format. The memory belongs
// to the host and is valid only during the callback.
struct InputBlock {
  SampleFormat format = SampleFormat::F32;
  const void* data = nullptr;
  size_t samples = 0;

  template <class T>
  std::span<const T> as() const {
    return {static_cast<const T*>(data), samples};
  }
};

// What a device-change notice is about.
enum class DeviceChange : uint8_t {
  DeviceList = 1,      // an input device appeared or went away
  DefaultInput = 2,    // the default input may have changed
  ServiceRestart = 4,  // the sound service went away or came back
  Other = 8,           // a device changed in some other way
};

// Runs on the host's own thread; it must hand the news on (a channel's
// try_send) and never call back into the host.
using DeviceChangeListener = std::function<void(DeviceChange)>;

using InputDataCallback = std::function<void(const InputBlock&)>;
using InputErrorCallback = std::function<void(std::string_view error)>;

class InputStream {
 public:
  virtual ~InputStream() = default;  // stops the callbacks (see above)
  // Starts delivery. Blocks come only after a successful play().
  virtual std::expected<void, std::string> play() = 0;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;

  // Devices that can capture, in the host's stable enumeration order.
  virtual std::vector<AudioDeviceId> input_devices() = 0;
  virtual std::optional<AudioDeviceId> default_input_device() = 0;
  virtual std::optional<std::string> device_name(AudioDeviceId device) = 0;
  // The device's four-character transport code; nothing when it cannot be read.
  virtual std::optional<uint32_t> transport_type(AudioDeviceId device) = 0;
  virtual std::expected<StreamConfig, std::string> default_input_config(AudioDeviceId device) = 0;
  // Builds a stopped stream with exactly this configuration and the host's
  // default buffer size.
  virtual std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(AudioDeviceId device,
                                                                                      const StreamConfig& config,
                                                                                      InputDataCallback on_data,
                                                                                      InputErrorCallback on_error) = 0;

  // Device-change notices: a token for remove_device_listener, or nothing
  // when this host reports no changes. Once remove returns, the listener does
  // not run again.
  virtual std::optional<uint64_t> add_device_listener(DeviceChangeListener listener) {
    (void)listener;
    return std::nullopt;
  }
  virtual void remove_device_listener(uint64_t token) { (void)token; }
};

}  // namespace brindor::platform
