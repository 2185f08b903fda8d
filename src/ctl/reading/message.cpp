// Each message kind beside the text the nodes log for it.
#include "ctl/reading/message.h"

#include <utility>

#include "coordination/event_log.h"

namespace veldra::ctl {

namespace {

constexpr std::pair<Message, std::string_view> kMessages[] = {
    {Message::NodeDown, logged::nodeDown},
    {Message::WaitingForSecondaryNodes, logged::waitingForSecondaryNodes},
    {Message::NodesNotDown, logged::nodesNotDown},
    {Message::EventStarted, logged::eventStarted},
    {Message::WaitingForSysop, logged::waitingForSysop},
    {Message::MaintenanceSelected, logged::maintenanceSelected},
    {Message::ActivateSelected, logged::activateSelected},
    {Message::NoResponse, logged::noResponse},
    {Message::EventEnded, logged::eventEnded},
    {Message::WaitingForStartUp, logged::waitingForStartUp},
    {Message::StartUpNotDetected, logged::startUpNotDetected},
    {Message::WaitingForCompletion, logged::waitingForCompletion},
    {Message::CompletionDetected, logged::completionDetected},
};
static_assert(std::size(kMessages) == std::size(logged::all), "a kind for every message the nodes log");

}  // namespace

std::optional<Message> messageOf(std::string_view text) {
  // Told apart by their length and their first and last letters before
  // their bytes are compared: one comparison a line.
  for (const auto& [kind, logged] : kMessages)
    if (text.size() == logged.size() && !text.empty() && text.front() == logged.front() && text.back() == logged.back() &&
        text == logged)
      return kind;
  return std::nullopt;
}

std::string_view messageText(Message m) {
  for (const auto& [kind, logged] : kMessages)
    if (kind == m) return logged;
  return {};
}

}  // namespace veldra::ctl
