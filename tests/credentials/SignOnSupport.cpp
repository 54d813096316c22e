/*
 * Builds the shared sign-on test world. Its pieces are a temporary folder with an authority made
 * by velgrade-admin, user profiles issued into it, and an engine whose callbacks write messages
 * and log lines into a recorder and answer log-in prompts from a queue. The World is passed to the
 * engine as the callback context, so the three static callbacks find their state through it.
 * RunAdmin runs the admin tool in the folder through the shell.
 */
#include "tests/credentials/SignOnSupport.h"

#include <cstdlib>
#include <fstream>

#include "credentials/SignOnManager.h"

using credentials::SignOnManager;
using engine::EngineCallbacks;
using engine::Velgrade;

namespace signontest {

namespace {

// Every call is counted, even one that finds no answer left. An empty queue or a cancel answer
// returns false, and otherwise the front answer is removed and copied out.
bool Prompt(GString& profile, GString& password, void* context) {
  auto* world = static_cast<World*>(context);
  ++world->prompts;
  if (world->answers.empty()) return false;
  PromptAnswer answer = world->answers.front();
  world->answers.pop_front();
  if (answer.cancel) return false;
  profile = answer.profile.c_str();
  password = answer.password.c_str();
  return true;
}

void RecordMessage(const char* text, void* context, int kind) {
  auto* world = static_cast<World*>(context);
  // Messages and kinds are appended together, so index i of both lists describes the same message.
  world->recorder.messages.emplace_back(text);
  world->recorder.kinds.push_back(kind);
}

void RecordLog(const char* line, void* context) {
  static_cast<World*>(context)->recorder.logLines.emplace_back(line);
}

}  // namespace

bool RunAdmin(const std::string& folder, const std::string& arguments) {
  // The folder and the tool path are single-quoted for the shell, but the arguments are appended
  // as they are, so callers quote inside them. Output goes to admin.out in the folder, and success
  // means an exit status of 0.
  std::string command = "cd '" + folder + "' && '" + VELGRADE_ADMIN + "' " + arguments + " >admin.out 2>&1";
  return std::system(command.c_str()) == 0;
}

// The authority is made in the subfolder "ca", which IssueProfile's "--ca ca" refers to.
World::World() { RunAdmin(folder.Path(), "create-ca --dir ca --name 'o=Example'"); }

std::string World::IssueProfile(const std::string& file, const std::string& name, const std::string& password,
                                int days) {
  // The password reaches the tool only through a file, which is deleted as soon as the issue has
  // run.
  folder.Write("password", password + "\n");
  RunAdmin(folder.Path(), "issue --ca ca --name '" + name + "' --password-file password --out '" + file +
                              "' --days " + std::to_string(days));
  std::remove((folder.Path() + "password").c_str());
  return folder.Path() + file;
}

void World::MakeEngine(const std::string& corvaskSettings) {
  // The chosen port is kept in port. The ini holds the IniWithPort text, then the section header,
  // then the caller's lines.
  port = enginetest::FreePort();
  folder.Write("corvask.ini", enginetest::IniWithPort(port) + "[Corvask Settings]\n" + corvaskSettings);
  EngineCallbacks callbacks;
  callbacks.message = RecordMessage;
  callbacks.log = RecordLog;
  callbacks.loginPrompt = Prompt;
  // this is the callback context. The engine member is declared after recorder and answers, so it
  // is destroyed before them and no callback outlives its state.
  engine = std::make_unique<Velgrade>(folder.Path().c_str(), callbacks, this);
  engine->SetOwnAddressResolver(enginetest::ResolveToLoopback);
  SignOnManager::Install(*engine);
}

// A plain substring search: true as soon as any recorded message contains the fragment.
bool World::HasMessage(const std::string& fragment) const {
  for (const std::string& message : recorder.messages) {
    if (message.find(fragment) != std::string::npos) return true;
  }
  return false;
}

}  // namespace signontest
