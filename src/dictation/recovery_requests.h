#pragma once
// The cancelled takes whose recovery has been asked for and is not over. The
// recovery command marks its take before it claims the take's audio; the
// sweep of the recovery stores drops a take only through unless_requested,
// so a request either comes first (the take stays) or after the drop began.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace brindor::dictation::recovery {

class Requests : public std::enable_shared_from_this<Requests> {
 public:
  // Dropping the mark ends the request.
  class Mark {
   public:
    Mark() = default;
    Mark(std::shared_ptr<Requests> owner, std::string id) : owner_(std::move(owner)), id_(std::move(id)) {}
    Mark(Mark&& other) noexcept = default;
    Mark& operator=(Mark&&) = delete;
    Mark(const Mark&) = delete;
    Mark& operator=(const Mark&) = delete;
    ~Mark();

   private:
    std::shared_ptr<Requests> owner_;
    std::string id_;
  };

  Mark mark(const std::string& recording_id);
  bool requested(std::string_view recording_id) const;
  // Runs `work` with no request for the take possible meanwhile; false, without running it, when one is there.
  bool unless_requested(std::string_view recording_id, const std::function<void()>& work);

 private:
  void end(const std::string& recording_id);

  mutable std::mutex mu_;
  std::map<std::string, unsigned, std::less<>> open_;
};

}  // namespace brindor::dictation::recovery
