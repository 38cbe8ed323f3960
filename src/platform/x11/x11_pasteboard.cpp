#include "platform/x11/x11_pasteboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/x11/selection_types.h"
#include "platform/x11/x11_client_id.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_windows.h"

namespace brindor::platform::x11 {

namespace {

constexpr std::string_view kThreadName = "x11-clipboard";
constexpr std::string_view kReadProperty = "BRINDOR_SELECTION";
constexpr std::string_view kSaveProperty = "BRINDOR_SAVE_TARGETS";
constexpr std::string_view kNoDisplay = "no connection to the X display";
constexpr std::string_view kNotTaken = "the CLIPBOARD selection could not be taken";
constexpr std::string_view kNoText = "the clipboard holds no text";
constexpr std::string_view kUnreadable = "the clipboard owner did not answer";
constexpr size_t kLargestChunk = 1u << 20;
constexpr size_t kTargetsLimit = 1u << 20;
constexpr uint64_t kTextLimit = 64ull << 20;
constexpr uint64_t kPrimaryBudget = 64ull << 20;
constexpr auto kPrimaryReadTime = std::chrono::milliseconds(100);
constexpr auto kTransferIdle = std::chrono::seconds(5);

using Clock = std::chrono::steady_clock;
using Bytes = std::shared_ptr<const std::string>;

// When the next answer of an owner is given up on: kReplyWait from now, never past `deadline`.
Clock::time_point reply_deadline(Clock::time_point deadline) {
  const auto wait = Clock::now() + X11Pasteboard::kReplyWait;
  return std::min(wait, deadline);
}

struct OfferPair {
  std::string type;
  Bytes data;
};
struct Served {
  Atom target;
  Atom type;  // of the property the bytes are written to
  Bytes bytes;
  bool content = true;  // a read of it is a read of the contents (the concealed hint is not)
};
// What we answer while we own the selection.
struct Offer {
  std::vector<OfferPair> pairs;
  std::vector<Served> served;
  int64_t count = 0;  // the CLIPBOARD change count of the write that made it
  // Set when the paste keys went out: only reads from then on count, and
  // only the front window's client's when that was known.
  bool keys_sent = false;
  std::optional<XID> reader;  // that client's resource base
  bool read = false;          // the paste's reader has asked for its contents
};

// PRIMARY as it was before a paste offered the transcript there; no pairs
// when nobody owned it or it could not be read.
struct PrimaryPrior {
  std::vector<PasteboardPair> pairs;
};

struct Transfer {
  Window requestor;
  Atom property;
  Atom type;
  Bytes data;
  size_t offset = 0;
  Clock::time_point last_progress;
};

// The one read in progress: its own window, so a transfer it abandons ends with it.
struct Reading {
  Window window = None;
  bool notified = false;
  Atom answered_property = None;
  bool new_value = false;
};

struct ReadResult {
  enum class Kind { Absent, TooLarge, Data, NoAnswer };
  Kind kind = Kind::Absent;
  std::string bytes;
  int format = 8;
};

// Property data as bytes: Xlib hands format 32 out as longs, format 16 as shorts.
std::string property_bytes(int format, const unsigned char* data, unsigned long items) {
  if (format == 32) {
    std::string out(items * 4, '\0');
    const auto* longs = reinterpret_cast<const long*>(data);
    for (unsigned long i = 0; i < items; ++i) {
      const auto value = static_cast<uint32_t>(longs[i]);
      std::memcpy(out.data() + i * 4, &value, 4);
    }
    return out;
  }
  if (format == 16) {
    std::string out(items * 2, '\0');
    const auto* shorts = reinterpret_cast<const short*>(data);
    for (unsigned long i = 0; i < items; ++i) {
      const auto value = static_cast<uint16_t>(shorts[i]);
      std::memcpy(out.data() + i * 2, &value, 2);
    }
    return out;
  }
  return std::string(reinterpret_cast<const char*>(data), items);
}

}  // namespace

// The state of the clipboard thread. Everything here is touched only on it.
struct ClipboardServer {
  X11Connection* connection = nullptr;
  bool ready = false;
  Window window = None;
  Window root = None;
  int xfixes_event_base = 0;
  Atom clipboard = None, targets = None, timestamp = None, incr = None, read_property = None;
  Atom clipboard_manager = None, save_targets = None, multiple = None, atom_pair = None, null_type = None;
  size_t chunk = kLargestChunk;
  std::map<std::string, Atom, std::less<>> atoms;

  int64_t count = 1;  // 0 would read as "unknown" to callers
  int64_t own_write = 0;  // the count of our last write
  std::optional<Offer> offer;
  // Our last offer once another client took CLIPBOARD over: its reads of it are not seen.
  std::optional<Offer> taken_over;
  std::optional<Offer> primary;  // what we answer for PRIMARY while we own it
  std::optional<PrimaryPrior> primary_prior;  // set while PRIMARY carries a paste's text
  std::optional<Offer> staged;  // becomes the offer when our owner change is reported
  bool own_change_seen = false;
  Time owned_at = CurrentTime;
  std::vector<Transfer> transfers;
  Reading reading;
  bool manager_answered = false;
  Atom manager_property = None;

  Atom intern(Display* d, std::string_view name) {
    if (auto it = atoms.find(name); it != atoms.end()) return it->second;
    const Atom atom = XInternAtom(d, std::string(name).c_str(), False);
    atoms.emplace(std::string(name), atom);
    return atom;
  }

  void setup(Display* d) {
    root = DefaultRootWindow(d);
    int error_base = 0;
    if (!XFixesQueryExtension(d, &xfixes_event_base, &error_base)) return;
    window = XCreateSimpleWindow(d, root, -10, -10, 1, 1, 0, 0, 0);
    clipboard = intern(d, "CLIPBOARD");
    targets = intern(d, "TARGETS");
    timestamp = intern(d, "TIMESTAMP");
    incr = intern(d, "INCR");
    read_property = intern(d, kReadProperty);
    clipboard_manager = intern(d, "CLIPBOARD_MANAGER");
    save_targets = intern(d, "SAVE_TARGETS");
    multiple = intern(d, "MULTIPLE");
    atom_pair = intern(d, "ATOM_PAIR");
    null_type = intern(d, "NULL");
    long max_request = XExtendedMaxRequestSize(d);
    if (max_request == 0) max_request = XMaxRequestSize(d);
    chunk = std::min(kLargestChunk, static_cast<size_t>(max_request) * 4 - 1024);
    XFixesSelectSelectionInput(d, window, clipboard,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    ready = true;
  }

  Offer build_offer(Display* d, std::vector<PasteboardPair> pairs) {
    Offer built;
    for (auto& pair : pairs) {
      const bool known = std::any_of(built.pairs.begin(), built.pairs.end(),
                                     [&](const OfferPair& p) { return p.type == pair.type; });
      if (known) continue;
      auto data = std::make_shared<const std::string>(std::move(pair.data));
      for (const auto& served : targets_serving(pair.type)) built.served.push_back(serving(d, served, data));
      built.pairs.push_back({std::move(pair.type), std::move(data)});
    }
    return built;
  }

  Served serving(Display* d, const ServedTarget& served, const Bytes& data) {
    using Kind = ServedTarget::Bytes;
    const Atom target = intern(d, served.target);
    if (served.target == kConcealedTarget) {
      auto bytes = data->empty() ? std::make_shared<const std::string>(kConcealedValue) : data;
      return {target, target, std::move(bytes), false};
    }
    const bool as_latin1 = served.bytes == Kind::Latin1 || (served.bytes == Kind::Text && fits_latin1(*data));
    if (!as_latin1) {
      return {target, served.bytes == Kind::Text ? intern(d, kUtf8Target) : target, data};
    }
    return {target, XA_STRING, std::make_shared<const std::string>(utf8_to_latin1(*data))};
  }

  void on_event(Display* d, XEvent& event) {
    if (event.type == xfixes_event_base + XFixesSelectionNotify) {
      on_owner_change(reinterpret_cast<XFixesSelectionNotifyEvent&>(event));
      return;
    }
    switch (event.type) {
      case SelectionRequest: answer(d, event.xselectionrequest); return;
      case SelectionClear:
        if (event.xselectionclear.selection == XA_PRIMARY) {
          primary.reset();
          primary_prior.reset();  // someone selected anew: there is nothing to give back
        }
        return;
      case SelectionNotify:
        if (event.xselection.requestor == window && event.xselection.selection == clipboard_manager) {
          manager_answered = true;
          manager_property = event.xselection.property;
          return;
        }
        if (event.xselection.requestor == reading.window && reading.window != None) {
          reading.notified = true;
          reading.answered_property = event.xselection.property;
        }
        return;
      case PropertyNotify: on_property(d, event.xproperty); return;
      default: return;
    }
  }

  void on_owner_change(const XFixesSelectionNotifyEvent& change) {
    if (change.selection != clipboard) return;
    ++count;
    if (change.owner == window && change.subtype == XFixesSetSelectionOwnerNotify) {
      owned_at = change.selection_timestamp;
      if (staged) {
        offer = std::move(staged);
        offer->count = count;
        staged.reset();
        own_write = count;  // another client's change may follow in the same dispatch
        taken_over.reset();
        own_change_seen = true;
      }
      return;
    }
    if (offer) taken_over = std::move(offer);
    offer.reset();  // another client (or nobody) owns it now
  }

  void on_property(Display* d, const XPropertyEvent& event) {
    if (event.window == reading.window && event.atom == read_property && event.state == PropertyNewValue) {
      reading.new_value = true;
      return;
    }
    if (event.state != PropertyDelete) return;
    auto it = std::find_if(transfers.begin(), transfers.end(), [&](const Transfer& t) {
      return t.requestor == event.window && t.property == event.atom;
    });
    if (it == transfers.end()) return;
    send_chunk(d, *it);
    if (it->offset > it->data->size()) finish_transfer(d, it);
  }

  // Writes the next chunk; the zero-length one after the last marks the end (offset past the size).
  void send_chunk(Display* d, Transfer& t) {
    const size_t left = t.data->size() - std::min(t.offset, t.data->size());
    const size_t length = std::min(left, chunk);
    XChangeProperty(d, t.requestor, t.property, t.type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(t.data->data() + t.offset), static_cast<int>(length));
    t.offset += length == 0 ? 1 : length;
    t.last_progress = Clock::now();
  }

  void finish_transfer(Display* d, std::vector<Transfer>::iterator it) {
    const Window requestor = it->requestor;
    transfers.erase(it);
    const bool more = std::any_of(transfers.begin(), transfers.end(),
                                  [&](const Transfer& t) { return t.requestor == requestor; });
    if (!more) XSelectInput(d, requestor, NoEventMask);
  }

  void drop_idle_transfers(Display* d) {
    const auto now = Clock::now();
    for (auto it = transfers.begin(); it != transfers.end();) {
      if (now - it->last_progress < kTransferIdle) {
        ++it;
        continue;
      }
      finish_transfer(d, it);
      it = transfers.begin();
    }
  }

  void answer(Display* d, const XSelectionRequestEvent& request) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = d;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = None;
    // A client of before ICCCM 2 names no property: the target is the property then.
    const Atom property = request.property != None ? request.property : request.target;
    std::optional<Offer>& answering = request.selection == XA_PRIMARY ? primary : offer;
    const bool ours = request.selection == clipboard || request.selection == XA_PRIMARY;
    if (ours && request.owner == window && answering) {
      const bool served = request.target == multiple ? serve_multiple(d, request, *answering)
                                                     : serve(d, request.requestor, request.target, property, *answering);
      if (served) reply.xselection.property = property;
    }
    XSendEvent(d, request.requestor, False, NoEventMask, &reply);
  }

  // MULTIPLE: the requestor's property lists (target, property) pairs; each
  // target is converted into its property, and a pair that could not be has
  // its property replaced by None in the list written back.
  bool serve_multiple(Display* d, const XSelectionRequestEvent& request, Offer& answering) {
    if (request.property == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(d, request.requestor, request.property, 0, kTargetsLimit / 4, False,
                                          AnyPropertyType, &type, &format, &items, &after, &data);
    if (status != Success || format != 32 || !data) {
      if (data) XFree(data);
      return false;
    }
    std::vector<long> pairs(reinterpret_cast<const long*>(data), reinterpret_cast<const long*>(data) + items);
    XFree(data);
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
      const auto target = static_cast<Atom>(pairs[i]);
      const auto into = static_cast<Atom>(pairs[i + 1]);
      if (into == None || target == multiple || !serve(d, request.requestor, target, into, answering)) {
        pairs[i + 1] = static_cast<long>(None);
      }
    }
    XChangeProperty(d, request.requestor, request.property, type == None ? atom_pair : type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
    return true;
  }

  // Converts one target of the offer into the requestor's property; false for a target we do not serve.
  bool serve(Display* d, Window requestor, Atom target, Atom property, Offer& answering) {
    if (target == targets) {
      std::vector<long> list = {static_cast<long>(targets), static_cast<long>(timestamp), static_cast<long>(multiple),
                                static_cast<long>(save_targets)};
      for (const auto& served : answering.served) list.push_back(static_cast<long>(served.target));
      XChangeProperty(d, requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
      return true;
    }
    if (target == timestamp) {
      const long when = static_cast<long>(owned_at);
      XChangeProperty(d, requestor, property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&when), 1);
      return true;
    }
    if (target == save_targets) {
      // A side-effect target: the clipboard manager protocol's answer is an empty NULL.
      XChangeProperty(d, requestor, property, null_type, 32, PropModeReplace, nullptr, 0);
      return true;
    }
    auto it = std::find_if(answering.served.begin(), answering.served.end(),
                           [&](const Served& s) { return s.target == target; });
    if (it == answering.served.end()) return false;
    if (it->content) note_read(d, requestor, answering);
    if (it->bytes->size() <= chunk) {
      XChangeProperty(d, requestor, property, it->type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(it->bytes->data()), static_cast<int>(it->bytes->size()));
      return true;
    }
    // INCR: announce the length, then a chunk each time the requestor deletes the property.
    XSelectInput(d, requestor, PropertyChangeMask);
    const long length = static_cast<long>(it->bytes->size());
    XChangeProperty(d, requestor, property, incr, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&length),
                    1);
    transfers.push_back({requestor, property, it->type, it->bytes, 0, Clock::now()});
    return true;
  }

  // A read of the contents is the paste's own once its keys have gone out,
  // from the front window's client where that is known: a clipboard history
  // tool copies every new clipboard as soon as it appears.
  void note_read(Display* d, Window requestor, Offer& answering) {
    if (!answering.keys_sent) return;
    if (answering.reader && client_base(d, requestor) != *answering.reader) return;
    answering.read = true;
  }

  // The count of our write that `read_after` was read right after. By then
  // another client may have taken CLIPBOARD over and been counted too (a
  // history tool re-serving each copy at once): the write is still ours.
  int64_t write_read_before(int64_t read_after) const {
    return own_write != 0 && own_write <= read_after ? own_write : read_after;
  }

  void note_paste_keys(Display* d, int64_t read_after) {
    std::optional<XID> reader;
    if (auto front = active_window(d)) reader = client_base(d, client_window(d, *front).value_or(*front));
    const int64_t written_at = write_read_before(read_after);
    for (auto* answering : {&offer, &primary}) {
      if (!*answering || (*answering)->count != written_at) continue;
      (*answering)->keys_sent = true;
      (*answering)->reader = reader;
    }
  }

  // Takes the selection for `pairs`; the new count once our own change has been counted.
  std::optional<int64_t> take(Display* d, std::vector<PasteboardPair> pairs) {
    connection->sync_and_dispatch();  // earlier owner changes are counted before ours
    staged = build_offer(d, std::move(pairs));
    own_change_seen = false;
    XSetSelectionOwner(d, clipboard, window, CurrentTime);
    connection->sync_and_dispatch();
    if (!own_change_seen) {
      staged.reset();
      return std::nullopt;
    }
    return own_write;
  }

  // PRIMARY offers what our CLIPBOARD offers now, for as long as nobody
  // selects something else; what it held before is kept to be given back.
  bool offer_as_primary(Display* d) {
    if (current_owner(d) != window || !offer) return false;
    std::optional<PrimaryPrior> prior = primary_prior;  // an earlier paste's is still the user's
    if (!prior) prior = current_primary(d);
    primary = offer;
    primary->read = false;
    XSetSelectionOwner(d, XA_PRIMARY, window, CurrentTime);
    connection->sync_and_dispatch();
    if (XGetSelectionOwner(d, XA_PRIMARY) == window) {
      primary_prior = std::move(prior);
      return true;
    }
    primary.reset();
    primary_prior.reset();
    return false;
  }

  // The user's PRIMARY: our own copy of it, or what its owner serves.
  PrimaryPrior current_primary(Display* d) {
    const Window owner = XGetSelectionOwner(d, XA_PRIMARY);
    if (owner == None) return {};
    if (owner == window) {
      if (!primary) return {};
      PrimaryPrior ours;
      for (const auto& pair : primary->pairs) ours.pairs.push_back({pair.type, *pair.data});
      return ours;
    }
    return {read_pairs(d, XA_PRIMARY, kPrimaryBudget, Clock::now() + kPrimaryReadTime)};
  }

  // The types another owner of `selection` offers, text first, each read
  // whole within the budget and the deadline: every wait for the owner ends
  // at the deadline, and what was read by then is kept.
  std::vector<PasteboardPair> read_pairs(Display* d, Atom selection, uint64_t budget, Clock::time_point deadline) {
    auto names = owner_targets(d, selection, deadline);
    if (!names) return {};
    auto offered_list = offered_types(*names);
    std::stable_partition(offered_list.begin(), offered_list.end(),
                          [](const OfferedType& o) { return o.type == kPlainTextType; });
    std::vector<PasteboardPair> pairs;
    uint64_t taken = 0;
    for (const auto& offered : offered_list) {
      if (Clock::now() >= deadline) break;
      auto read = convert(d, selection, intern(d, offered.target), budget - taken, deadline);
      if (read.kind == ReadResult::Kind::NoAnswer) break;
      if (read.kind != ReadResult::Kind::Data) continue;
      taken += read.bytes.size();
      pairs.push_back({offered.type, offered.latin1 ? latin1_to_utf8(read.bytes) : std::move(read.bytes)});
    }
    return pairs;
  }

  // Gives PRIMARY back as it was before the paste whose CLIPBOARD write
  // counted `written_at`, unless a later paste put its own text there since.
  void restore_primary(Display* d, int64_t written_at) {
    if (!primary_prior || !primary || primary->count > written_at) return;
    connection->sync_and_dispatch();
    if (!primary_prior) return;  // someone selected anew meanwhile
    auto prior = std::move(*primary_prior);
    primary_prior.reset();
    if (XGetSelectionOwner(d, XA_PRIMARY) != window) {
      primary.reset();
      return;
    }
    if (prior.pairs.empty()) {
      primary.reset();
      XSetSelectionOwner(d, XA_PRIMARY, None, CurrentTime);
      return;
    }
    primary = build_offer(d, std::move(prior.pairs));
  }

  // Whether the contents of our write that `read_after` was read after have
  // been asked for, through CLIPBOARD or PRIMARY.
  bool contents_read(int64_t read_after) {
    connection->sync_and_dispatch();
    const int64_t written_at = write_read_before(read_after);
    const auto holds = [&](const std::optional<Offer>& o) { return o && o->count == written_at; };
    const bool primary_holds = primary_prior && holds(primary);
    // A client that took CLIPBOARD over may serve that write's text still, and its reads are not seen.
    const Offer* clipboard = holds(offer) ? &*offer : holds(taken_over) ? &*taken_over : nullptr;
    if (!clipboard && !primary_holds) return true;  // a later write of ours replaced it
    return (clipboard && clipboard->read) || (primary_holds && primary->read);
  }

  // The freedesktop hand-over: the manager reads every target we name from
  // our CLIPBOARD (answered here while we wait), takes the selection over
  // and then answers our SAVE_TARGETS request.
  Pasteboard::HandOver hand_over(Display* d, std::chrono::milliseconds wait) {
    using HandOver = Pasteboard::HandOver;
    if (current_owner(d) != window || !offer || offer->served.empty()) return HandOver::NotOurs;
    if (XGetSelectionOwner(d, clipboard_manager) == None) return HandOver::NoManager;
    std::vector<long> list;
    for (const auto& served : offer->served) list.push_back(static_cast<long>(served.target));
    const Atom property = intern(d, kSaveProperty);
    XChangeProperty(d, window, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
    manager_answered = false;
    manager_property = None;
    XConvertSelection(d, clipboard_manager, save_targets, property, window, CurrentTime);
    if (!connection->pump_until([&] { return manager_answered; }, Clock::now() + wait)) return HandOver::NoAnswer;
    return manager_property == None ? HandOver::Refused : HandOver::Saved;
  }

  Window current_owner(Display* d) {
    connection->sync_and_dispatch();
    return XGetSelectionOwner(d, clipboard);
  }

  // Reads the window property the owner answered into, INCR or whole.
  ReadResult read_property_value(Display* d, uint64_t limit, Clock::time_point deadline) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, reading.window, read_property, 0, 0, False, AnyPropertyType, &type, &format, &items,
                       &after, &data);
    if (data) XFree(data);
    if (type == None) return {};
    if (type == incr) return read_incr(d, limit, deadline);
    if (after > limit) return {ReadResult::Kind::TooLarge};
    return fetch(d, after);
  }

  ReadResult fetch(Display* d, unsigned long length) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, reading.window, read_property, 0, static_cast<long>((length + 3) / 4), True,
                       AnyPropertyType, &type, &format, &items, &after, &data);
    ReadResult result{ReadResult::Kind::Data, data ? property_bytes(format, data, items) : std::string(), format};
    if (data) XFree(data);
    return result;
  }

  ReadResult read_incr(Display* d, uint64_t limit, Clock::time_point deadline) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, reading.window, read_property, 0, 1, False, incr, &type, &format, &items, &after, &data);
    const uint64_t lower_bound = data && items > 0 ? static_cast<uint64_t>(*reinterpret_cast<long*>(data)) : 0;
    if (data) XFree(data);
    if (lower_bound > limit) return {ReadResult::Kind::TooLarge};
    ReadResult whole{ReadResult::Kind::Data};
    reading.new_value = false;
    XDeleteProperty(d, reading.window, read_property);  // asks for the first chunk
    for (;;) {
      if (!connection->pump_until([&] { return reading.new_value; }, reply_deadline(deadline))) {
        return {ReadResult::Kind::NoAnswer};
      }
      reading.new_value = false;
      XGetWindowProperty(d, reading.window, read_property, 0, 0, False, AnyPropertyType, &type, &format, &items,
                         &after, &data);
      if (data) XFree(data);
      if (after == 0) {
        XDeleteProperty(d, reading.window, read_property);
        return whole;
      }
      if (whole.bytes.size() + after > limit) return {ReadResult::Kind::TooLarge};
      auto piece = fetch(d, after);  // deleting it asks for the next
      whole.format = piece.format;
      whole.bytes += piece.bytes;
    }
  }

  ReadResult convert(Display* d, Atom selection, Atom target, uint64_t limit,
                     Clock::time_point deadline = Clock::time_point::max()) {
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    reading = Reading{XCreateWindow(d, root, -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                                    CWEventMask, &attributes)};
    XConvertSelection(d, selection, target, read_property, reading.window, CurrentTime);
    ReadResult result{ReadResult::Kind::NoAnswer};
    if (connection->pump_until([&] { return reading.notified; }, reply_deadline(deadline))) {
      result = reading.answered_property == None ? ReadResult{} : read_property_value(d, limit, deadline);
    }
    XDestroyWindow(d, reading.window);  // an abandoned INCR owner meets a gone window and stops
    reading = Reading{};
    return result;
  }

  std::optional<std::vector<std::string>> owner_targets(Display* d, Atom selection,
                                                       Clock::time_point deadline = Clock::time_point::max()) {
    auto answer = convert(d, selection, targets, kTargetsLimit, deadline);
    if (answer.kind != ReadResult::Kind::Data || answer.format != 32) return std::nullopt;
    std::vector<Atom> atoms_read(answer.bytes.size() / 4);
    for (size_t i = 0; i < atoms_read.size(); ++i) {
      uint32_t value = 0;
      std::memcpy(&value, answer.bytes.data() + i * 4, 4);
      atoms_read[i] = value;
    }
    std::vector<std::string> names;
    if (atoms_read.empty()) return names;
    std::vector<char*> raw(atoms_read.size(), nullptr);
    if (!XGetAtomNames(d, atoms_read.data(), static_cast<int>(atoms_read.size()), raw.data())) return std::nullopt;
    for (char* name : raw) {
      names.emplace_back(name ? name : "");
      if (name) XFree(name);
    }
    return names;
  }
};

std::unique_ptr<X11Pasteboard> X11Pasteboard::open(std::string_view display_name) {
  auto server = std::make_shared<ClipboardServer>();
  ConnectionHooks hooks;
  hooks.setup = [server](Display* d) { server->setup(d); };
  hooks.on_event = [server](Display* d, XEvent& e) { server->on_event(d, e); };
  hooks.on_tick = [server](Display* d) { server->drop_idle_transfers(d); };
  auto connection = X11Connection::open(display_name, std::string(kThreadName), std::move(hooks));
  if (!connection) return nullptr;
  server->connection = connection.get();
  auto ready = connection->call<bool>([server](Display*) { return server->ready; });
  if (!ready || !*ready) return nullptr;
  return std::unique_ptr<X11Pasteboard>(new X11Pasteboard(std::move(server), std::move(connection)));
}

X11Pasteboard::X11Pasteboard(std::shared_ptr<ClipboardServer> server, std::unique_ptr<X11Connection> connection)
    : server_(std::move(server)), connection_(std::move(connection)) {}

X11Pasteboard::~X11Pasteboard() = default;

std::optional<int64_t> X11Pasteboard::change_count() {
  return connection_->call<int64_t>([s = server_.get()](Display*) {
    s->connection->sync_and_dispatch();
    return s->count;
  });
}

std::optional<size_t> X11Pasteboard::item_count() {
  auto list = connection_->call<ReadList>([s = server_.get()](Display* d) {
    ReadList read;
    const Window owner = s->current_owner(d);
    if (owner == None) return read;
    if (owner == s->window) {
      if (!s->offer || s->offer->pairs.empty()) return read;
      read.has_item = read.types_known = true;
      for (const auto& pair : s->offer->pairs) read.types.push_back({pair.type, {}, false, pair.data});
      return read;
    }
    read.has_item = true;
    auto names = s->owner_targets(d, s->clipboard);
    if (!names) return read;
    read.types_known = true;
    for (auto& offered : offered_types(*names)) {
      read.types.push_back({std::move(offered.type), std::move(offered.target), offered.latin1, nullptr});
    }
    return read;
  });
  if (!list) return std::nullopt;
  std::lock_guard lock(mu_);
  read_list_ = std::move(*list);
  return read_list_.has_item ? 1 : 0;
}

std::optional<std::vector<std::string>> X11Pasteboard::item_types(size_t index) {
  std::lock_guard lock(mu_);
  if (index != 0 || !read_list_.has_item || !read_list_.types_known || read_list_.types.empty()) return std::nullopt;
  std::vector<std::string> types;
  for (const auto& t : read_list_.types) types.push_back(t.type);
  return types;
}

ItemData X11Pasteboard::item_data(size_t index, std::string_view type, uint64_t limit) {
  std::optional<ReadType> wanted;
  {
    std::lock_guard lock(mu_);
    if (index != 0 || !read_list_.has_item) return {};
    for (const auto& t : read_list_.types) {
      if (t.type == type) wanted = t;
    }
  }
  if (!wanted) return {};
  if (wanted->own) {
    if (wanted->own->size() > limit) return {ItemData::Kind::TooLarge, {}};
    return {ItemData::Kind::Data, *wanted->own};
  }
  auto read = connection_->call<ReadResult>([s = server_.get(), target = wanted->target, limit](Display* d) {
    return s->convert(d, s->clipboard, s->intern(d, target), limit);
  });
  if (!read) return {};
  if (read->kind == ReadResult::Kind::TooLarge) return {ItemData::Kind::TooLarge, {}};
  if (read->kind != ReadResult::Kind::Data) return {};
  return {ItemData::Kind::Data, wanted->latin1 ? latin1_to_utf8(read->bytes) : std::move(read->bytes)};
}

std::optional<int64_t> X11Pasteboard::take_selection(std::vector<PasteboardPair> pairs) {
  auto taken = connection_->call<std::optional<int64_t>>(
      [s = server_.get(), pairs = std::move(pairs)](Display* d) mutable { return s->take(d, std::move(pairs)); });
  if (!taken) return std::nullopt;
  return *taken;
}

std::optional<int64_t> X11Pasteboard::clear_contents() { return take_selection({}); }

bool X11Pasteboard::write_items(const std::vector<PasteboardItem>& items) {
  std::vector<PasteboardPair> pairs;
  for (const auto& item : items) pairs.insert(pairs.end(), item.pairs.begin(), item.pairs.end());
  auto added = connection_->call<bool>([s = server_.get(), pairs = std::move(pairs)](Display* d) mutable {
    if (s->current_owner(d) != s->window || !s->offer) return false;
    std::vector<PasteboardPair> merged;
    for (const auto& pair : s->offer->pairs) merged.push_back({pair.type, *pair.data});
    merged.insert(merged.end(), std::make_move_iterator(pairs.begin()), std::make_move_iterator(pairs.end()));
    const int64_t written_at = s->offer->count;
    s->offer = s->build_offer(d, std::move(merged));
    s->offer->count = written_at;
    return true;
  });
  return added.value_or(false);
}

std::expected<void, ClipboardFailure> X11Pasteboard::write_text(std::string_view text, bool concealed) {
  using Stage = ClipboardFailure::Stage;
  std::vector<PasteboardPair> pairs = {{std::string(kPlainTextType), std::string(text)}};
  if (concealed) pairs.push_back({std::string(kConcealedType), std::string()});
  auto taken = connection_->call<std::optional<int64_t>>(
      [s = server_.get(), pairs = std::move(pairs)](Display* d) mutable { return s->take(d, std::move(pairs)); });
  if (!taken) return std::unexpected(ClipboardFailure{Stage::Open, std::string(kNoDisplay)});
  if (!*taken) return std::unexpected(ClipboardFailure{Stage::Write, std::string(kNotTaken)});
  return {};
}

Pasteboard::HandOver X11Pasteboard::hand_over_contents(std::chrono::milliseconds wait) {
  return connection_->call<HandOver>([s = server_.get(), wait](Display* d) { return s->hand_over(d, wait); })
      .value_or(HandOver::NoAnswer);
}

void X11Pasteboard::restore_companion_selection(int64_t change_count) {
  (void)connection_->call<bool>([s = server_.get(), change_count](Display* d) {
    s->restore_primary(d, change_count);
    return true;
  });
}

void X11Pasteboard::note_paste_keys(int64_t change_count) {
  (void)connection_->call<bool>([s = server_.get(), change_count](Display* d) {
    s->connection->sync_and_dispatch();
    s->note_paste_keys(d, change_count);
    return true;
  });
}

std::optional<bool> X11Pasteboard::wrote_since(int64_t change_count) {
  return connection_->call<bool>([s = server_.get(), change_count](Display*) { return s->own_write > change_count; });
}

std::optional<bool> X11Pasteboard::contents_read(int64_t change_count) {
  return connection_->call<bool>([s = server_.get(), change_count](Display*) { return s->contents_read(change_count); });
}

bool X11Pasteboard::offer_as_primary() {
  return connection_->call<bool>([s = server_.get()](Display* d) { return s->offer_as_primary(d); }).value_or(false);
}

std::expected<std::string, ClipboardFailure> X11Pasteboard::read_text() {
  using Stage = ClipboardFailure::Stage;
  using Answer = std::expected<std::string, ClipboardFailure>;
  auto text = connection_->call<Answer>([s = server_.get()](Display* d) -> Answer {
    const Window owner = s->current_owner(d);
    const auto no_text = std::unexpected(ClipboardFailure{Stage::Read, std::string(kNoText)});
    if (owner == None) return no_text;
    if (owner == s->window) {
      if (!s->offer) return no_text;
      for (const auto& pair : s->offer->pairs) {
        if (pair.type == kPlainTextType) return *pair.data;
      }
      return no_text;
    }
    OfferedType plain{std::string(kPlainTextType), std::string(kUtf8Target)};
    if (auto names = s->owner_targets(d, s->clipboard)) {
      auto offered = offered_types(*names);
      auto it = std::find_if(offered.begin(), offered.end(), [](const auto& o) { return o.type == kPlainTextType; });
      if (it == offered.end()) return no_text;
      plain = *it;
    }
    auto read = s->convert(d, s->clipboard, s->intern(d, plain.target), kTextLimit);
    if (read.kind == ReadResult::Kind::NoAnswer) {
      return std::unexpected(ClipboardFailure{Stage::Read, std::string(kUnreadable)});
    }
    if (read.kind != ReadResult::Kind::Data) return no_text;
    return plain.latin1 ? latin1_to_utf8(read.bytes) : std::move(read.bytes);
  });
  if (!text) return std::unexpected(ClipboardFailure{Stage::Open, std::string(kNoDisplay)});
  return std::move(*text);
}

}  // namespace brindor::platform::x11
