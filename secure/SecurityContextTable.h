#pragma once

#include <memory>

#include "common/GString.h"
#include "session/GssApi.h"

namespace engine {
class Velgrade;
}

namespace secure {

class SecurityContext;

// The process-wide table of security contexts, keyed by the session
// library's context handle and shared by every transaction. The table holds
// one reference to each context in it; a context lives while it is in the
// table or a transaction holds it. Lock order: the table lock first, then a
// context's lock.
class SecurityContextTable {
 public:
  // Remembers the engine for logging and for the user's credential; null
  // forgets it. The engine must outlive its use here.
  static void InitContextTable(engine::Velgrade* engine);
  // InitContextTable, forgetting the sites of any earlier engine and loading
  // the pinned sites beside its corvask.ini (PinnedSites), and hands the
  // engine the housekeeping of this table (aging, sign-off, shut-down).
  static void Install(engine::Velgrade& engine);
  static engine::Velgrade* GetEngine();

  // Enters ctx under its context handle.
  static void AddContext(std::shared_ptr<SecurityContext> ctx);

  // The context of handle, or of host (letter case ignored) and port; null
  // when there is none.
  static std::shared_ptr<SecurityContext> FindContextByHandle(gss_ctx_id_t handle);
  static std::shared_ptr<SecurityContext> FindClientContext(const GString& host, int port);

  // Takes ctx out of the table and drops the caller's reference (ctx becomes
  // null); the context goes unless another transaction holds it. A null ctx
  // is left alone.
  static void RemoveContext(std::shared_ptr<SecurityContext>& ctx);

  // Drops every context unused for longer than maxAge seconds and held by
  // no transaction. maxAge 0 drops every context and deletes the session
  // library context of each at once, also of those transactions still hold
  // (their later steps then fail).
  static void PurgeStaleContexts(int maxAge);

  static bool IsContextTableEmpty();
};

}  // namespace secure
