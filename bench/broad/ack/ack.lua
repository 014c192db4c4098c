-- Ackermann's function: BENCH_SIZE rounds of ack(2, r) for r from 0 to 19
-- and one ack(3, 5), adding up the answers.
local function ack(m, n)
  if m == 0 then return n + 1
  elseif n == 0 then return ack(m - 1, 1)
  else return ack(m - 1, ack(m, n - 1)) end
end

local round, total = 0, 0
while round < BENCH_SIZE do
  local r = 0
  while r < 20 do
    total = total + ack(2, r)
    r = r + 1
  end
  total = (total + ack(3, 5)) % 1000000007
  round = round + 1
end
print("checksum " .. total)
