// The batch quicksort: puts one batch of sort records in key order, in memory, before the batch is
// written as a run.
//
// The sort records stay at their positions 1..batchCount; the sort gives the batch's order, the
// positions of its records one after another in key order (order[1] the position of the first).
// The two variants differ in what they compare:
//   - the text variant orders whole sort records (key text, then the two record-number bytes as
//     stored) by the key text ordering. The sort records of a batch are all different, so their
//     order is unique, and any way of sorting gives it: this one recognises a batch already in
//     order or in reverse order in one pass, and sorts any other by the records' bytes eight at a
//     time as numbers, least significant first (a byte all records share takes no pass), and the
//     records that share those bytes by their next eight;
//   - the numeric variant orders the batch's key values exactly (-0 equal to +0) and moves each
//     value together with its record's position, so that after the sort keyValues[n] is the value
//     of the record at position order[n]. Equal values end in the order that the partitioning
//     steps below give, which it follows exactly: they are steps as sortjob.h means them, and the
//     order of equal values in the index rests on them.
//
// The partitioning steps: a stack of pending ranges (low bound at position 2s+1, high bound at 2s+2
// of a fresh zero-filled array of positions 0..2000) starts with the range (1, batchCount). Each
// pending range is popped and partitioned about its first element, copied as the pivot: its
// position becomes a hole; a scan from the right passes over elements not below the pivot and moves
// the first one below it into the hole, a scan from the left passes over elements not above the
// pivot and moves the first one above it into the hole, in turn, until the scans meet; the pivot
// goes into the hole. Then the right part and after it the left part are pushed, each only when it
// holds two records or more, so the left part is partitioned next. Equal elements are never moved
// by the scans. A range whose values never descend comes out of these steps unchanged, so it is
// left as it is at once: a batch already in order takes one pass, not a quadratic number of
// comparisons. A scan moves, in turn, the elements below the pivot from the right end down and
// those above it from the left end up, until they meet: the partition finds both kinds first, in
// one pass over the range that makes no choice it could mispredict, and then makes these moves.
//
// The batch occupies positions 1..batchCount; position 0 and positions above batchCount are never
// touched. A batch of no records is left as it is and takes no room. While a batch of one or more
// records is sorted the text store holds, beside the batch, a copy of its first record (the first
// pivot) and, for a moment, one spare copy of a sort record, as partitioning the sort records
// themselves would: the pivot is a copy held while its range is partitioned, and a record moved
// into the hole is copied there before the text it replaces gives its room up (sortRoomOf). Without
// room for the two the sort fails with 14 "Out of string space" (the records of a batch are all of
// one length, so later pivots and moves take the same room).
#pragma once

#include <cstdint>

#include "services/texts/flattextarray.h"
#include "services/texts/positionarray.h"
#include "services/texts/textstore.h"

namespace zkl {

// The room a sort of a batch of one or more records of `recordLength` bytes holds in the text store
// beside the batch: the pivot's copy and one spare copy.
constexpr std::int32_t sortRoomOf(std::int32_t recordLength) noexcept {
  return 2 * TextStore::roomOfText(recordLength);
}

// Sorts a text batch: order[1..batchCount] become the positions of sortRecords[1..batchCount] in
// the key text ordering.
// Requires batchCount 0..sortRecords.upper(), within `order`.
// Raises 14 "Out of string space", 16 as the store says for the sort's two copies.
void sortByKeyText(TextStore& texts, const FlatTextArray& sortRecords, int batchCount,
                   PositionArray<std::int16_t>& order);

// Sorts a numeric batch: keyValues[1..batchCount] (keyValues[n] the value of sortRecords[n]) are
// put in order of value by the partitioning steps, and order[n] becomes the position of the record
// whose value is keyValues[n].
// Requires batchCount 0..2000, within every array; no value a NaN.
// Raises 14 "Out of string space", 16 as the store says for the sort's two copies.
void numericQuicksort(TextStore& texts, PositionArray<double>& keyValues,
                      const FlatTextArray& sortRecords, int batchCount,
                      PositionArray<std::int16_t>& order);

}  // namespace zkl
