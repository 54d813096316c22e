/*
 * Keeps the process-wide map from session library context handles to shared SecurityContext
 * objects, behind one lock, along with the engine used for logging. Install hands the engine three
 * housekeeping hooks: purging, an emptiness check, and a closing hook that clears the site tables
 * and forgets the engine. Contexts enter through AddContext and are looked up by handle or by host
 * and port. They leave through RemoveContext or PurgeStaleContexts, which drop the table's
 * reference so that the last holder's release destroys the context.
 */
#include "secure/SecurityContextTable.h"

#include <ctime>
#include <strings.h>
#include <unordered_map>
#include <utility>

#include "engine/Velgrade.h"
#include "platform/CriticalSection.h"
#include "secure/PinnedSites.h"
#include "secure/SecureSiteTable.h"
#include "secure/SecurityContext.h"

using engine::HousekeepingHooks;
using engine::kLogContexts;
using engine::Velgrade;
using platform::CriticalSection;
using platform::CriticalSectionLock;

namespace secure {

namespace {

// The map holds one reference per context; a second AddContext under the same handle replaces the
// earlier entry and drops the table's reference to it.
struct Table {
  CriticalSection lock;
  std::unordered_map<gss_ctx_id_t, std::shared_ptr<SecurityContext>> contexts;
  Velgrade* engine = nullptr;
};

// Allocated once and never freed, so the table stays valid even while other static objects are
// being destroyed at exit.
Table& TheTable() {
  static Table* table = new Table;
  return *table;
}

// Turns the handle's pointer value into a number only for the 0x%lX log format.
unsigned long HandleNumber(gss_ctx_id_t handle) {
  return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(handle));
}

// Engine closing hook: empties the secure and pinned site tables and clears the engine pointer,
// after which every log call in this file is skipped because each checks for a null engine.
void OnEngineClosing() {
  SecureSiteTable::ClearSecureSites();
  PinnedSites::Clear();
  SecurityContextTable::InitContextTable(nullptr);
}

}  // namespace

void SecurityContextTable::InitContextTable(Velgrade* engine) {
  CriticalSectionLock guard(TheTable().lock);
  TheTable().engine = engine;
}

// Pinned sites are loaded with the current time before the engine is remembered and handed the
// hooks that run PurgeStaleContexts, IsContextTableEmpty and OnEngineClosing.
void SecurityContextTable::Install(Velgrade& engine) {
  SecureSiteTable::ClearSecureSites();
  PinnedSites::Load(engine.GetConfigFile(), time(nullptr));
  InitContextTable(&engine);
  HousekeepingHooks hooks;
  hooks.purgeStaleContexts = PurgeStaleContexts;
  hooks.isContextTableEmpty = IsContextTableEmpty;
  hooks.engineClosing = OnEngineClosing;
  engine.SetHousekeepingHooks(hooks);
}

Velgrade* SecurityContextTable::GetEngine() {
  CriticalSectionLock guard(TheTable().lock);
  return TheTable().engine;
}

void SecurityContextTable::AddContext(std::shared_ptr<SecurityContext> ctx) {
  CriticalSectionLock guard(TheTable().lock);
  if (TheTable().engine != nullptr) {
    TheTable().engine->Log(kLogContexts,
                           "Adding security context for peer <%s> with GSS context 0x%lX to global table.\n",
                           ctx->GetPeerName().Text(), HandleNumber(ctx->GetGssContext()));
  }
  // The key is read before ctx is moved into the map; reading it after the move would go through
  // an empty pointer.
  gss_ctx_id_t handle = ctx->GetGssContext();
  TheTable().contexts[handle] = std::move(ctx);
}

std::shared_ptr<SecurityContext> SecurityContextTable::FindContextByHandle(gss_ctx_id_t handle) {
  CriticalSectionLock guard(TheTable().lock);
  auto found = TheTable().contexts.find(handle);
  if (found == TheTable().contexts.end()) return nullptr;
  return found->second;
}

// Linear scan over an unordered map, so when several contexts share host and port, which one is
// returned is unspecified.
std::shared_ptr<SecurityContext> SecurityContextTable::FindClientContext(const GString& host, int port) {
  CriticalSectionLock guard(TheTable().lock);
  for (auto& entry : TheTable().contexts) {
    const std::shared_ptr<SecurityContext>& ctx = entry.second;
    if (ctx->GetPort() == port && strcasecmp(ctx->GetHost().Text(), host.Text()) == 0) return ctx;
  }
  return nullptr;
}

void SecurityContextTable::RemoveContext(std::shared_ptr<SecurityContext>& ctx) {
  if (ctx == nullptr) return;
  std::shared_ptr<SecurityContext> entry;
  {
    CriticalSectionLock guard(TheTable().lock);
    auto found = TheTable().contexts.find(ctx->GetGssContext());
    // Erases only when the entry under ctx's handle is this very object, so a different context
    // entered later under the same handle is left alone.
    if (found != TheTable().contexts.end() && found->second == ctx) {
      entry = std::move(found->second);
      TheTable().contexts.erase(found);
    }
  }
  // Both references go outside the table lock.
  entry.reset();
  ctx.reset();
}

// Takes the table lock, then each context's lock while its age and use are judged. Example: with
// maxAge 600, a context last used 700 seconds ago and held only by the table and the local copy
// (use count 2) is erased and its session library context deleted; one used 500 seconds ago stays.
// With maxAge 0 every entry goes and nothing is logged.
void SecurityContextTable::PurgeStaleContexts(int maxAge) {
  time_t now = time(nullptr);
  CriticalSectionLock guard(TheTable().lock);
  auto& contexts = TheTable().contexts;
  for (auto entry = contexts.begin(); entry != contexts.end();) {
    // The local copy keeps the context alive past the erase so DeleteGssContext can still run on
    // it.
    std::shared_ptr<SecurityContext> ctx = entry->second;
    ctx->lock_.Enter();
    // Held by the table, by ctx and by any transaction using it.
    bool inUse = ctx.use_count() > 2;
    if (maxAge != 0 && (now - ctx->lastUsed_ <= maxAge || inUse)) {
      ctx->lock_.Leave();
      ++entry;
      continue;
    }
    if (maxAge != 0 && TheTable().engine != nullptr) {
      TheTable().engine->Log(kLogContexts, "Security context for peer <%s> with GSS context 0x%lX is stale.\n",
                             ctx->peerName_.Text(), HandleNumber(ctx->gssContext_));
    }
    entry = contexts.erase(entry);
    ctx->lock_.Leave();
    // Runs after the context lock is left but while the table lock is still held.
    ctx->DeleteGssContext(inUse);
  }
}

bool SecurityContextTable::IsContextTableEmpty() {
  CriticalSectionLock guard(TheTable().lock);
  return TheTable().contexts.empty();
}

}  // namespace secure
