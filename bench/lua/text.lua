-- Text processing: a line of comma-separated fields walked with string.find
-- (the comma from a position, plain) and cut with string.sub; string.find
-- looks for a blank in each field. Counts fields, their bytes and the fields
-- with a blank.
local N = 1000
local line = "1024,alpha,77,beta gamma,5,,319,delta,42,epsilon zeta eta,8,theta"
local fields = 0
local chars = 0
local spaced = 0
local i = 0
while i < N do
  local pos = 1
  local p = string.find(line, ",", pos, true)
  while p do
    local f = string.sub(line, pos, p - 1)
    fields = fields + 1
    chars = chars + #f
    if string.find(f, " ", 1, true) then
      spaced = spaced + 1
    end
    pos = p + 1
    p = string.find(line, ",", pos, true)
  end
  local f = string.sub(line, pos)
  fields = fields + 1
  chars = chars + #f
  if string.find(f, " ", 1, true) then
    spaced = spaced + 1
  end
  i = i + 1
end
io.write(fields .. " " .. chars .. " " .. spaced)
