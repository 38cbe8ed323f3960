#pragma once
// The update card's Send report: one bug report of an install failure, sent
// through the report intake at most once per version and run.
//
//   bool sent = report::updater_send_report(flow, running_version, "1.4.0", send);
//
// It takes the failure record, marks the version reported and hands a bug ReportRequest to a report::Send,
// which the row fills with report_intake::send_request over app::commands::report_send_services.
#include <functional>
#include <string>
#include <string_view>

#include "report_intake/report.h"
#include "report_intake/send.h"
#include "updater/updater_flow.h"

namespace brindor::updater::report {

// The report intake's send driver, given the request (the running version is the caller's).
using Send = std::function<report_intake::SendOutcome(const report_intake::ReportRequest&)>;

// Adds the version to the flow's `reported` set; true when it was not there before.
bool first_report(flow::UpdaterFlow& flow, const std::string& version);

// The report's text, from the running version, the version asked for and its failure.
std::string report_text(std::string_view running, std::string_view version, const flow::InstallFailure& failure);

// Takes the version's failure record and sends its report; true only when
// the intake service took it. Without a record, or once the version's report
// went (or was tried) in this run, false and nothing is logged. Blocks for
// the send.
bool updater_send_report(flow::UpdaterFlow& flow, std::string_view running, const std::string& version,
                         const Send& send);

}  // namespace brindor::updater::report
