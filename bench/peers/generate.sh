#!/bin/sh
# Writes the event lists of the peer benchmarks into FOLDER, the same list for each
# system: a flat score of EVENTS dated messages 10 ms apart, and a loop of ITERATIONS
# iterations 1 ms apart with one message each.
#   generate.sh FOLDER EVENTS ITERATIONS
set -eu
folder=$1
events=$2
iterations=$3

# Corvala: one event whose actions are the messages, each 10 ms after the one before.
awk -v n="$events" 'BEGIN {
    print "bpm 60"
    printf "NOTE C4 %d\n", n / 100 + 1
    for (k = 0; k < n; k++) printf "  0.01 synth %d\n", k
}' >"$folder/flat.score"

# Csound: one note per message, as long as one control period (ksmps 480 at 48 kHz).
awk -v n="$events" 'BEGIN {
    print "<CsoundSynthesizer>"
    print "<CsOptions>"
    print "-n -d -m0"
    print "</CsOptions>"
    print "<CsInstruments>"
    print "sr = 48000"
    print "ksmps = 480"
    print "nchnls = 1"
    print "0dbfs = 1"
    print "giLast init 0"
    print "instr 1"
    print "  giLast = p4"
    print "endin"
    print "</CsInstruments>"
    print "<CsScore>"
    for (k = 0; k < n; k++) printf "i1 %.2f 0.01 %d\n", (k + 1) * 0.01, k
    print "e"
    print "</CsScore>"
    print "</CsoundSynthesizer>"
}' >"$folder/flat.csd"

# Corvala: a loop whose body sends one message and counts.
cat >"$folder/loop.score" <<SCORE
bpm 60
\$i := 0
NOTE C4 1
  loop pulse 0.001 {
    synth \$i
    \$i := \$i + 1
  } until (\$i >= $iterations)
SCORE

# Csound: a metro at 1 kHz in an instrument running at a 1 kHz control rate.
cat >"$folder/loop.csd" <<CSD
<CsoundSynthesizer>
<CsOptions>
-n -d -m0
</CsOptions>
<CsInstruments>
sr = 48000
ksmps = 48
nchnls = 1
0dbfs = 1
gkLast init 0
instr 1
  kCount init 0
  kTick metro 1000
  if kTick == 1 then
    gkLast = kCount
    kCount += 1
  endif
  if kCount >= $iterations then
    turnoff
  endif
endin
</CsInstruments>
<CsScore>
i1 0 $(awk -v n="$iterations" 'BEGIN { printf "%.3f", n / 1000 + 1 }')
e
</CsScore>
</CsoundSynthesizer>
CSD

# ChucK: a shred advancing 1 ms per iteration, silent or printing a line each; run.sh
# runs it at a sample rate of 1 kHz, its control rate, so that no audio sample is computed
# between two iterations.
for kind in silent print; do
    {
        echo "0 => int i;"
        echo "0 => int last;"
        echo "while (i < $iterations) {"
        if [ "$kind" = print ]; then
            echo '    <<< "synth", i >>>;'
        else
            echo "    i => last;"
        fi
        echo "    i++;"
        echo "    1::ms => now;"
        echo "}"
    } >"$folder/loop-$kind.ck"
done
