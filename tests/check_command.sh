#!/usr/bin/env bash
# hvtel check as a script author uses it: the bundled demo compiles cleanly,
# a broken script lists its messages and fails, a bad command line is refused.
set -euo pipefail
hvtel=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$src/demo" "$work/demo"
# Two more scripts of the demo's kind (its prompts file), kept for this test.
cp "$src"/tests/check_fixture/*.hvs "$work/demo/"
# Scripts include relative to the working directory, the server's home.
cd "$work/demo"

"$hvtel" check *.hvs > out.txt
[ ! -s out.txt ] || { echo "demo: unexpected messages"; cat out.txt; exit 1; }
[ ! -e errmsg0.txt ] || { echo "demo: a compile log was written"; exit 1; }

"$hvtel" check --warnings callback.hvs > out.txt
grep -q '^prompts.inc(7): warning: function SayWelcome(number), ' out.txt || { cat out.txt; exit 1; }

printf 'x = 1;\nif (x)\n{\n  y = z + 1;\n}\nPlay("a.wav", 2);\n' > broken.hvs
set +e
"$hvtel" check menu.hvs broken.hvs > out.txt
rc=$?
set -e
[ "$rc" = 1 ] || { echo "broken: exit $rc"; exit 1; }
expected='broken.hvs(4): 表达式中的变量没有预先赋值, y = z + 1;
broken.hvs(6): 操作参数太多, Play("a.wav", 2);'
[ "$(head -n 2 out.txt)" = "$expected" ] || { echo "broken: output"; cat out.txt; exit 1; }
sed -n 3p out.txt | grep -q '^broken.hvs: 总错误数: 2; 总警告数: 0; 编译时间: [0-9.]*秒, 编译结束$' ||
  { echo "broken: summary"; cat out.txt; exit 1; }
[ "$(wc -l < out.txt)" = 3 ] || { echo "broken: extra lines"; cat out.txt; exit 1; }
[ -s errmsg0.txt ] || { echo "broken: no compile log"; exit 1; }

# Child scripts check on their own; one that uses its caller's variables
# checks as a child of its caller (--parent).
printf 'greeting = "hi";\nSetRunHvsEnvt(1);\nr = RunHvs("child.hvs");\nreturn(0);\n' > caller.hvs
printf 'function twice(v)\n{\n  return(v * 2);\n}\nn = twice(2);\nPrint(greeting);\nreturn(n);\n' > child.hvs
printf 'n = 1;\nreturn(n);\n' > plain_child.hvs
"$hvtel" check plain_child.hvs > out.txt
[ ! -s out.txt ] || { echo "plain child: unexpected messages"; cat out.txt; exit 1; }
set +e
"$hvtel" check child.hvs > out.txt; rc1=$?
"$hvtel" check --parent caller.hvs child.hvs > out2.txt; rc2=$?
"$hvtel" check --parent caller.hvs broken.hvs > out3.txt; rc3=$?
set -e
[ "$rc1" = 1 ] && grep -q '^child.hvs(6): 表达式中的变量没有预先赋值, greeting$' out.txt ||
  { echo "child alone: $rc1"; cat out.txt; exit 1; }
[ "$rc2" = 0 ] && [ ! -s out2.txt ] || { echo "child of caller: $rc2"; cat out2.txt; exit 1; }
[ "$rc3" = 1 ] && grep -q '^broken.hvs(4): ' out3.txt || { echo "broken child: $rc3"; cat out3.txt; exit 1; }

set +e
"$hvtel" check > /dev/null 2>&1; rc1=$?
"$hvtel" check --bogus x.hvs > /dev/null 2>&1; rc2=$?
"$hvtel" check missing.hvs > out.txt; rc3=$?
set -e
[ "$rc1" = 2 ] && [ "$rc2" = 2 ] && [ "$rc3" = 1 ] || { echo "usage: $rc1 $rc2 $rc3"; exit 1; }
grep -q '^missing.hvs(0): 打不开文件错误, missing.hvs$' out.txt || { cat out.txt; exit 1; }
echo ok
