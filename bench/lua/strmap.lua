-- String-keyed map look-ups: a map of 1,000 keys read with constant keys.
local N = 1000
local m = {}
local i = 0
while i < 1000 do
  local k = "key" .. i
  m[k] = i
  i = i + 1
end
local s = 0
i = 0
while i < N do
  s = s + m["key17"] + m["key500"] + m["key999"] + m["key3"]
  i = i + 1
end
io.write(s)
