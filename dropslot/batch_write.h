// The batched write of "send-many": one task per method, each filling that method's queue
// files in input order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/big_buffer.h"
#include "base/error.h"
#include "base/fs/filesystem.h"
#include "dropslot/batch.h"
#include "dropslot/meta.h"

namespace dropslot {

// Decodes input as a batch (nothing is touched when it does not decode), writes every
// method's messages to its current queue file, rotating at 1000 records, and saves the
// index once all tasks have ended. When groups fail, the first error is returned and the
// index still records what reached the disk, so that no count falls behind its file. The
// input is decoded in place, and its memory given back once the records are made.
base::Error WriteMessages(base::FileSystem& fs, const std::string& dir, std::string_view producer,
                          base::BigBuffer& input);

struct GroupResult {
  MetaEntry entry;         // on failure: the entry as of the group's last completed write
  bool counted = false;    // entry counts exactly what its file holds (QueueWriter::counted)
  bool made_file = false;  // a queue file was created or replaced (QueueWriter::madeFile)
  size_t written = 0;      // of the messages, those that reached a file: the first ones
  base::Error err;
};

// Where a group's task leaves its result: each has a slot of its own, made before the tasks
// start, so that reporting needs no memory that may have run out.
struct GroupSlot {
  GroupResult result;   // entry: the recorded one until the group's task has run
  size_t written = 0;   // of the group's messages, in every run of its task
  size_t finished = 0;  // the order in which the groups ended
};

// The slot of the group that failed first in time (the least finished), whose error the
// batch reports; nullptr when none failed.
const GroupSlot* firstFailed(const std::vector<GroupSlot>& slots);

// Writes one method's messages from the first-th on, starting from its recorded entry (an
// empty one when the index has none). The frames of a file are collected in memory and reach
// it in one write. A group that failed is gone on with from the entry and the messages after
// those written.
GroupResult processMessageGroup(base::FileSystem& fs, const std::string& dir, std::string_view producer,
                                const Batch& batch, const BatchGroup& group, size_t first, const MetaEntry& recorded);

}  // namespace dropslot
