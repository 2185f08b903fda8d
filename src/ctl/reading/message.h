#pragma once
// The messages the nodes log, as kinds the reading decides by; their
// texts are the nodes' own (coordination/event_log.h).
#include <optional>
#include <string_view>

namespace veldra::ctl {

enum class Message {
  NodeDown,
  WaitingForSecondaryNodes,
  NodesNotDown,
  EventStarted,
  WaitingForSysop,
  MaintenanceSelected,
  ActivateSelected,
  NoResponse,
  EventEnded,
  WaitingForStartUp,
  StartUpNotDetected,
  WaitingForCompletion,
  CompletionDetected,
};

// The kind of a message as logged; nothing for a text no node writes.
std::optional<Message> messageOf(std::string_view text);
std::string_view messageText(Message m);

}  // namespace veldra::ctl
