/*
 * Finds the app's shared services, registering an empty set and looking it up again if absent, and
 * words empty-slot errors.
 */
#include "agent/agent_tool_services.hpp"

namespace kiv {

std::shared_ptr<AgentToolServices> agent_tool_services(AppHandle& app) {
  if (auto services = app.state<AgentToolServices>()) return services;
  app.manage(std::make_shared<AgentToolServices>());
  return app.state<AgentToolServices>();
}

std::string service_not_implemented(std::string_view name) { return "not implemented: " + std::string(name); }

}  // namespace kiv
