#!/usr/bin/env bash
# Checks that the shared library exports exactly the 18 sensor functions and
# loads the sensor core dynamically, by its plain name.
set -euo pipefail
library=$1

expected="sensorCapture sensorCheck sensorClose sensorEnumDevices sensorGetParameter
sensorGetParameterEx sensorGetVersion sensorOpen sensorReOpen sensorReboot sensorRebootEx
sensorSetLogLevel sensorSetParameter sensorSetParameterEx sensorStatus sensorUpgrade
sensorWDTEnable sensorWDTReset"
expected=$(echo $expected | tr ' ' '\n' | sort)
actual=$(nm -D --defined-only "$library" | awk '{print $3}' | sed 's/@.*//' | sort)
if [ "$actual" != "$expected" ]; then
  echo "exported symbols differ:"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi

dynamic=$(readelf -d "$library")
grep -q 'NEEDED.*\[libmvsensorcore\.so\]' <<<"$dynamic" || { echo "does not need libmvsensorcore.so"; exit 1; }
grep -q 'SONAME.*\[libravkacap\.so\.2\]' <<<"$dynamic" || { echo "SONAME is not libravkacap.so.2"; exit 1; }
if nm "$library" 2>/dev/null | grep -q ' T MVFPI_'; then
  echo "the sensor core is linked in statically"
  exit 1
fi
echo "exports and dependencies as expected"
