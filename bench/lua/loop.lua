-- Integer while-loop with arithmetic.
local N = 1000
local i = 0
local s = 0
while i < N do
  s = s + i * 2 % 7
  i = i + 1
end
io.write(s)
