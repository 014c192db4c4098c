-- BENCH_SIZE rounds: round r concatenates 62 words taken cyclically from
-- words, starting at word r mod 5, then takes the 3-byte substring at every
-- position, adding up their lengths and counting those equal to "aep".
local words = {"alpha", "beta", "gamma", "delta", "epsilon"}

local function build_string(r)
  local w, k, s = r % 5, 0, ""
  while k < 62 do
    s = s .. words[w + 1]
    w = (w + 1) % 5
    k = k + 1
  end
  return s
end

local function scan_string(s)
  local i, len, sum = 0, #s, 0
  while i < len do
    local piece = s:sub(i + 1, i + 3)
    sum = sum + #piece
    if piece == "aep" then sum = sum + 1000 end
    i = i + 1
  end
  return sum
end

local round, total = 0, 0
while round < BENCH_SIZE do
  total = (total + scan_string(build_string(round))) % 1000000007
  round = round + 1
end
print("checksum " .. total)
