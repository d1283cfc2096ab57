-- Dense integer-keyed map: filled with m[i] = i % 1000 (the sum stays within
-- 32 bits), then walked key by key.
local N = 1000
local m = {}
local i = 0
while i < N do
  m[i] = i % 1000
  i = i + 1
end
local sum = 0
for k in pairs(m) do
  sum = sum + m[k]
end
io.write(sum)
