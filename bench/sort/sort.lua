-- Lua's table.sort on the data of sort.lsp (bench/sort.sh).
local x, t = 1, {}
for i = 1, 100000 do
  x = (x * 75 + 74) % 65537
  t[i] = x
end
if arg[1] == "sort" then table.sort(t) end
print("checksum " .. #t .. " " .. t[1] .. " " .. t[50001] .. " " .. t[100000])
