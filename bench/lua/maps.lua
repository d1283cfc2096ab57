-- Map fill (integer and string keys) and walk.
local N = 1000
local m = {}
m[0] = 0
local i = 0
while i < N do
  m[i] = i % 1000
  local k = "k" .. i
  m[k] = 1
  i = i + 1
end
local sum = 0
for key, v in pairs(m) do
  sum = sum + v
end
io.write(sum)
