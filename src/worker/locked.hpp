// The worker's way of taking the database lock for one short section.
#pragma once

#include <expected>
#include <type_traits>

#include "base/error.hpp"
#include "db/shared.hpp"
#include "worker/job_worker.hpp"

namespace tw::worker {

// Runs `work(connection)` under the repaired lock. An exception inside is caught
// before the lock is released, so it never poisons the connection for everyone else;
// the open transaction, if any, is rolled back and the exception becomes the job's
// panic error.
template <class F>
auto locked(WorkerPorts& ports, F&& work) -> std::invoke_result_t<F&, db::Connection&> {
  auto lock = db::lock_repairing(ports.db);
  try {
    return work(*lock);
  } catch (...) {
    if (sqlite3_get_autocommit(lock->handle()) == 0) (void)lock->exec("ROLLBACK");
    return std::unexpected(CommandError::msg(kPanicMessage));
  }
}

}  // namespace tw::worker
