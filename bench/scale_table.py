#!/usr/bin/env python3
"""Prints the bookkeeping-at-scale table from Google Benchmark JSON output.

Usage: bench/scale_table.py [--wall] RESULT.json...

Reads the median aggregates of records_bench and reports_bench (run with --benchmark_repetitions
and --benchmark_format=json or --benchmark_out) and prints, as a Markdown table, each operation's
median per call at every node size found, the median of its floor (the same work through SQLite's
C API and POSIX calls alone, measured in the same run) and their ratio.

CPU time unless --wall: every operation here runs on the CPU against files in the page cache, and
on a machine shared with builds and test runs its wall time also counts the moments it waited for
a core, which come and go between an operation and its floor.
"""

import json
import sys

# (operation, benchmark, its floor). Several operations share a floor: a per-item finger lookup
# cannot read less than one scan of the finger table for that item, a node lookup than one scan of
# the node table for the key.
OPERATIONS = [
    ("`flush_owned_data`", "BM_FlushOwnedData", "BM_FloorFlushOwnedData"),
    ("candidate search, found", "BM_CandidateFound", "BM_FloorCandidateSearch"),
    ("candidate search, none qualifies (their file too big)", "BM_CandidateNoneQualifies", "BM_FloorCandidateDraws"),
    ("candidate search, none needs a finger", "BM_CandidateNoneNeedsFinger", "BM_FloorCandidateDraws"),
    ("`get_stale_data_fingers`", "BM_GetStaleDataFingers", "BM_FloorStaleFingers"),
    ("`get_number_of_fingers`", "BM_GetNumberOfFingers", "BM_FloorFingerLookup"),
    ("`get_highest_version`", "BM_GetHighestVersion", "BM_FloorFingerLookup"),
    ("`get_finger_id`", "BM_GetFingerId", "BM_FloorFingerLookup"),
    ("`get_finger`", "BM_GetFinger", "BM_FloorFingerLookup"),
    ("`get_all_fingers`", "BM_GetAllFingers", "BM_FloorFingerLookup"),
    ("`get_address_list`", "BM_GetAddressList", "BM_FloorFingerLookup"),
    ("`get_address_list_as_dict`", "BM_GetAddressListAsDict", "BM_FloorFingerLookup"),
    ("`get_nodeid`", "BM_GetNodeid", "BM_FloorNodeLookup"),
    ("`insert_node`, known key", "BM_InsertNodeKnown", "BM_FloorNodeLookup"),
    ("`get_random_node_id`", "BM_GetRandomNodeId", "BM_FloorNodeLookup"),
    ("`get_link_dataid_by_name`", "BM_GetLinkDataidByName", "BM_FloorItemLookup"),
]

FLOORS = {
    "BM_FloorFlushOwnedData": "items and grouped finger counts, stat of every data file",
    "BM_FloorCandidateSearch": "49 random item ids, one walk of `./data/`",
    "BM_FloorCandidateDraws": "49 random item ids, one finger scan",
    "BM_FloorStaleFingers": "10 random items, one finger scan",
    "BM_FloorFingerLookup": "one finger scan for the item",
    "BM_FloorNodeLookup": "one node scan for the key",
    "BM_FloorItemLookup": "the item's id by name",
}

# Measured without a floor of their own: the connection baselines and the rest of the reports.
OTHERS = [
    ("library connection, `SELECT 1`", "BM_ConnectSelect1"),
    ("library connection, one `node` row by id", "BM_ConnectRowidLookup"),
    ("`flush_known_nodes`", "BM_FlushKnownNodes"),
    ("`get_shared_files_size` (walk of `./data/`)", "BM_GetSharedFilesSize"),
    ("`insert_node`, new key (commits)", "BM_InsertNodeNew"),
]

NANOSECONDS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def read_medians(paths, time_field):
    """{(benchmark, items): nanoseconds} of the median aggregates in the files."""
    medians = {}
    for path in paths:
        with open(path, encoding="utf-8") as file:
            report = json.load(file)
        for entry in report.get("benchmarks", []):
            if entry.get("error_occurred"):
                print(f"scale_table: {entry['name']} failed: {entry.get('error_message', '')}", file=sys.stderr)
                continue
            if entry.get("aggregate_name") != "median":
                continue
            name, _, argument = entry["run_name"].partition("/")
            items = int(argument.rpartition(":")[2]) if argument else 0
            medians[(name, items)] = entry[time_field] * NANOSECONDS[entry.get("time_unit", "ns")]
    return medians


def duration(nanoseconds):
    if nanoseconds is None:
        return "—"
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("µs", 1e3)):
        if nanoseconds >= scale:
            return f"{nanoseconds / scale:.3g} {unit}"
    return f"{nanoseconds:.3g} ns"


def ratio(call, floor):
    if call is None or floor is None or floor == 0:
        return "—"
    return f"{call / floor:.2f}x"


def size_label(items):
    return f"{items // 1000000}M" if items >= 1000000 else f"{items // 1000}k"


def joined(cells):
    return " / ".join(cells)


def print_tables(medians, time_field):
    sizes = sorted({items for (_, items) in medians})
    sizes_text = " / ".join(size_label(items) for items in sizes)
    print(f"Medians per call ({'CPU' if time_field == 'cpu_time' else 'wall'} time) at {sizes_text} items:")
    print()
    print(f"| operation | per call, {sizes_text} | floor | floor, {sizes_text} | ratio, {sizes_text} |")
    print("|---|---|---|---|---|")
    for operation, benchmark, floor in OPERATIONS:
        calls = [medians.get((benchmark, items)) for items in sizes]
        floors = [medians.get((floor, items)) for items in sizes]
        if all(call is None for call in calls):
            continue
        print(f"| {operation} | {joined(map(duration, calls))} | {FLOORS[floor]} | {joined(map(duration, floors))} | "
              f"{joined(ratio(call, low) for call, low in zip(calls, floors))} |")
    print()
    print(f"| without a floor | per call, {sizes_text} |")
    print("|---|---|")
    for operation, benchmark in OTHERS:
        calls = [medians.get((benchmark, items)) for items in sizes]
        if any(call is not None for call in calls):
            print(f"| {operation} | {joined(map(duration, calls))} |")


def main(arguments):
    time_field = "cpu_time"
    if arguments and arguments[0] == "--wall":
        time_field = "real_time"
        arguments = arguments[1:]
    if not arguments:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    medians = read_medians(arguments, time_field)
    if not medians:
        print("scale_table: no median aggregates in the files (run with --benchmark_repetitions)", file=sys.stderr)
        return 1
    print_tables(medians, time_field)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
