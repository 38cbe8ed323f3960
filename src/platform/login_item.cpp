#include "platform/login_item.h"

namespace brindor::platform::login_item {

std::string_view status_name(Status status) {
  switch (status) {
    case Status::NotRegistered: return "NotRegistered";
    case Status::Enabled: return "Enabled";
    case Status::RequiresApproval: return "RequiresApproval";
    case Status::NotFound: return "NotFound";
  }
  return "NotFound";
}

}  // namespace brindor::platform::login_item
