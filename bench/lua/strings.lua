-- String building with ..: short strings appended piece by piece.
local N = 1000
local i = 0
local s = ""
while i < N do
  s = ""
  local k = 0
  while k < 20 do
    s = s .. "ab" .. k
    k = k + 1
  end
  i = i + 1
end
io.write(s)
