-- Builds an Ardour session of tracks, each with an Ombrel plugin and a region
-- of its own file, on Ardour's dummy backend:
--
--   ardour7-lua session.lua DIR NAME RATE FRAMES TRACK...
--
-- TRACK is URI,OUTPUTS,TIME,PREDELAY,MIX,FILE[,FILE]: the plugin, the track's
-- output ports, the controls in port order, and one mono file per input
-- channel (its name in the session's audio folder, where the caller puts it).
-- The master bus gets one input and one output per track output, in track
-- order, and each track output feeds its own master port only, so that every
-- channel of the master's export is one track's output. The region of a
-- track covers FRAMES frames from 0, as does the session range.
--
-- Ardour's Lua interface cannot make a region of a file without the editor:
-- the script saves the session, closes it, and writes the sources and regions
-- into the session file.
local dir, name, rate, frames = arg[1], arg[2], tonumber(arg[3]), tonumber(arg[4])

local function fail(message)
  print("session.lua: " .. message)
  os.exit(1)
end

if not frames or #arg < 5 then fail("usage: session.lua DIR NAME RATE FRAMES TRACK...") end

local tracks = {}
local master_channels = 0
for k = 5, #arg do
  local fields = {}
  for field in string.gmatch(arg[k], "[^,]+") do fields[#fields + 1] = field end
  if #fields < 6 then fail("a track needs URI,OUTPUTS,TIME,PREDELAY,MIX,FILE: " .. arg[k]) end
  local track = {
    uri = fields[1],
    outputs = tonumber(fields[2]),
    controls = {tonumber(fields[3]), tonumber(fields[4]), tonumber(fields[5])},
    files = {table.unpack(fields, 6)},
    first_master_port = master_channels,
  }
  master_channels = master_channels + track.outputs
  tracks[#tracks + 1] = track
end

-- Ardour connects new tracks on a thread of its own, which could come after
-- the connections made below: no automatic connections.
ARDOUR.config():set_input_auto_connect(0)
ARDOUR.config():set_output_auto_connect(0)

local backend = AudioEngine:set_backend("None (Dummy)", "", "")
if not backend then fail("no dummy backend") end
backend:set_sample_rate(rate)
if AudioEngine:start(false) ~= 0 then fail("the audio engine did not start") end
if not create_session(dir, name, rate) then fail("cannot create the session") end

-- No fades at region ends and no declicking at transport start and stop:
-- the regions play their files unchanged.
Session:cfg():set_use_region_fades(false)
Session:cfg():set_use_transport_fades(false)

-- With more than two channels the master gets a VBAP panner, which spreads
-- every input over the outputs: bypassed, each input goes to its own output.
local master = Session:master_out()
local audio = ARDOUR.DataType("audio")
while master:input():n_ports():n_audio() < master_channels do
  master:input():add_port("", nil, audio)
end
while master:output():n_ports():n_audio() < master_channels do
  master:output():add_port("", nil, audio)
end
master:panner_shell():set_bypassed(true)

for k, t in ipairs(tracks) do
  local list = Session:new_audio_track(#t.files, t.outputs, nil, 1, "track" .. k,
    ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
  if list:size() ~= 1 then fail("cannot add track " .. k) end
  local track = list:front()
  -- Ardour reads the LV2 bundles once, as it starts: a plugin it does not
  -- find here it will not find later.
  local plugin = ARDOUR.LuaAPI.new_plugin(Session, t.uri, ARDOUR.PluginType.LV2, "")
  if plugin:isnil() then fail("no LV2 plugin " .. t.uri) end
  if track:add_processor_by_index(plugin, 0, nil, true) ~= 0 then fail("cannot insert " .. t.uri) end
  for i, value in ipairs(t.controls) do
    if not ARDOUR.LuaAPI.set_processor_param(plugin, i - 1, value) then
      fail("cannot set control " .. i .. " of " .. t.uri)
    end
  end
  local output = track:output()
  output:disconnect_all(nil)
  for c = 0, t.outputs - 1 do
    output:connect(output:audio(c), master:input():audio(t.first_master_port + c):name(), nil)
  end
  t.playlist_id = track:playlist():to_stateful():id():to_s()
end

-- Saved as a range marker, made the session range below.
Session:locations():add_range(Temporal.timepos_t(0), Temporal.timepos_t(frames))
local length = Temporal.timepos_t(frames):str() .. "@a0"
Session:save_state("", false, false, false, false, false)
close_session()

local path = dir .. "/" .. name .. ".ardour"
local file = io.open(path, "r")
local xml = file:read("a")
file:close()

local next_id = tonumber(xml:match('id%-counter="(%d+)"'))
local function new_id()
  next_id = next_id + 1
  return tostring(next_id)
end

-- A region of every source of a track, without fades, envelope or gain.
local function region(t, whole_file)
  local text = '<Region name="' .. t.files[1] .. '" muted="0" opaque="1" locked="0" video-locked="0"'
    .. ' automatic="0" whole-file="' .. whole_file .. '" import="0" external="0" sync-marked="0"'
    .. ' left-of-split="0" right-of-split="0" hidden="0" position-locked="0" valid-transients="0"'
    .. ' start="a0" length="' .. length .. '" sync-position="a0" ancestral-start="a0"'
    .. ' ancestral-length="a0@a0" stretch="1" shift="1" layering-index="0" tags="" contents="0"'
    .. ' envelope-active="0" default-fade-in="0" default-fade-out="0" fade-in-active="0"'
    .. ' fade-out-active="0" scale-amplitude="1" id="' .. new_id() .. '" type="audio"'
    .. ' first-edit="nothing"'
  for c, id in ipairs(t.source_ids) do
    text = text .. ' source-' .. (c - 1) .. '="' .. id .. '" master-source-' .. (c - 1) .. '="' .. id .. '"'
  end
  return text .. ' channels="' .. #t.source_ids .. '"/>'
end

-- Replaces the one match of `pattern` by what `make` returns for it.
local function replace_once(pattern, make)
  local count
  xml, count = xml:gsub(pattern, make)
  return count == 1
end

-- Every master input is fed by the one track output meant for it.
local expected = {}
for k, t in ipairs(tracks) do
  for c = 1, t.outputs do
    expected[t.first_master_port + c] = "track" .. k .. "/audio_out " .. c
  end
end
for port = 1, master_channels do
  local connections = xml:match('<Port type="audio" name="Master/audio_in ' .. port .. '">(.-)</Port>') or ""
  local others = {}
  for other in connections:gmatch('<Connection other="([^"]*)"/>') do others[#others + 1] = other end
  if #others ~= 1 or others[1] ~= expected[port] then
    fail("master input " .. port .. " is fed by " .. table.concat(others, ", ") .. ", not " .. expected[port])
  end
end

local sources, whole_file_regions = {}, {}
for _, t in ipairs(tracks) do
  t.source_ids = {}
  for c, f in ipairs(t.files) do
    t.source_ids[c] = new_id()
    sources[#sources + 1] = '<Source name="' .. f .. '" type="audio" flags="" id="' .. t.source_ids[c]
      .. '" captured-for="" channel="0" origin="" gain="1"/>'
  end
  whole_file_regions[#whole_file_regions + 1] = region(t, 1)
  local placed = region(t, 0)
  local playlist = '(<Playlist id="' .. t.playlist_id .. '"[^>]-)'
  if not replace_once(playlist .. '/>', function(head) return head .. '>' .. placed .. '</Playlist>' end)
    and not replace_once(playlist .. '>', function(head) return head .. '>' .. placed end) then
    fail("no playlist " .. t.playlist_id .. " in " .. path)
  end
end

local edits = {
  {'<Sources/>', '<Sources>' .. table.concat(sources) .. '</Sources>'},
  {'<Regions/>', '<Regions>' .. table.concat(whole_file_regions) .. '</Regions>'},
  {'name="range1"([^>]-)flags="IsRangeMarker"', 'name="session"%1flags="IsSessionRange"'},
  {'id%-counter="%d+"', 'id-counter="' .. (next_id + 1) .. '"'},
}
for _, edit in ipairs(edits) do
  local count
  xml, count = xml:gsub(edit[1], edit[2])
  if count ~= 1 then fail("no single " .. edit[1] .. " in " .. path) end
end

file = io.open(path, "w")
file:write(xml)
file:close()
print("session.lua: wrote " .. path)
