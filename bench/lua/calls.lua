-- Function calls.
local N = 1000
local function add(a, b)
  return a + b
end
local i = 0
local s = 0
while i < N do
  s = add(s, 3)
  i = i + 1
end
io.write(s)
