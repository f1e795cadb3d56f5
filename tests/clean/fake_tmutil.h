// A fake tmutil for the backup-exclusion tests, written into a test's tool folder.
#pragma once

namespace dustpail::testing {

// Keeps its exclusions in "excluded.json" beside itself and appends its arguments to
// "calls.jsonl". "destination" holds what destinationinfo prints; paths listed in "refuse" are
// never excluded and those in "stuck" never released.
constexpr const char* kFakeTmutil = R"(#!/usr/bin/python3
import json, os, sys
here = os.path.dirname(os.path.abspath(__file__))
def lines(name):
    p = os.path.join(here, name)
    return set(open(p).read().split('\n')) - {''} if os.path.exists(p) else set()
with open(os.path.join(here, 'calls.jsonl'), 'a') as f:
    f.write(json.dumps(sys.argv[1:]) + '\n')
state = os.path.join(here, 'excluded.json')
ex = set(json.load(open(state))) if os.path.exists(state) else set()
cmd, args = sys.argv[1], sys.argv[2:]
if cmd == 'destinationinfo':
    p = os.path.join(here, 'destination')
    sys.stdout.write(open(p).read() if os.path.exists(p) else 'tmutil: No destinations configured.\n')
elif cmd == 'addexclusion':
    assert args[0] == '--'
    ex |= set(args[1:]) - lines('refuse')
elif cmd == 'removeexclusion':
    assert args[0] == '--'
    ex -= set(args[1:]) - lines('stuck')
elif cmd == 'isexcluded':
    for a in args:
        print(('[Excluded]' if a in ex else '[Included]') + '      ' + a)
json.dump(sorted(ex), open(state, 'w'))
)";

constexpr const char* kDestination =
    "====================================================\n"
    "Name          : Backups\nKind          : Local\nMount Point   : /Volumes/Backups\nID            : 5F1C\n";

}  // namespace dustpail::testing
